#pragma once

// A mesh triangle: its id and the ids of its three corners, in order.
struct gstTriPoly {
    int id;
    int vertex_ids[3];
};
