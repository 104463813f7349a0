// The database layer's test support, shared with the grid tests over tables.
#include "../database/support_fbtest.cpp"
