// The database layer's test support (private folder, embedded databases,
// scripted answers), shared with the HTML editor tests that need real tables.
#include "../database/support_fbtest.cpp"
