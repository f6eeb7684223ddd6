# Display side of the runtime: X windows and input, frame loop, display data.
zozo_add_gtest(xwindow_test SOURCES xwindow_test.cpp LIBS zozo X11 Xtst GL XVFB)
