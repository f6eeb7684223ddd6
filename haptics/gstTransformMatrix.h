#pragma once
#include "haptics/gstPoint.h"

// 4x4 placement matrix, stored and read row by row with get(row, column).
//
// Convention: ROW vectors, as in Open Inventor's SbMatrix. A point p maps to
// p' = [p.x p.y p.z 1] * M, so the translation sits in row 3 (elements
// (3,0), (3,1), (3,2)) and a child placed under a parent has the cumulative
// matrix child * parent. Copying an SbMatrix element by element, row by row,
// therefore gives the same placement on both the drawn and the felt side.
class gstTransformMatrix {
  public:
    gstTransformMatrix(); // identity
    gstTransformMatrix(double a00, double a01, double a02, double a03, double a10, double a11,
                       double a12, double a13, double a20, double a21, double a22, double a23,
                       double a30, double a31, double a32, double a33);

    static gstTransformMatrix translation(const gstPoint &offset_mm);

    double get(int row, int column) const { return m_elements[row][column]; }
    void set(int row, int column, double value) { m_elements[row][column] = value; }

    // this applied first, then `then` (row-vector order).
    gstTransformMatrix operator*(const gstTransformMatrix &then) const;
    gstPoint fromLocal(const gstPoint &p) const; // p * M
    bool operator==(const gstTransformMatrix &o) const;
    bool operator!=(const gstTransformMatrix &o) const { return !(*this == o); }

    double m_elements[4][4];
};
