#include "host/app.h"

int main(int argc, char** argv) { return ordalis::host::run_app(argc, argv); }
