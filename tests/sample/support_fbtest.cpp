// The database layer's test support, shared with the sample application's test.
#include "../database/support_fbtest.cpp"
