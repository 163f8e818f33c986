#include "host/app.h"
#include "platform/open_files.h"

int main(int argc, char** argv) {
  ordalis::platform::raise_open_file_limit();
  return ordalis::host::run_app(argc, argv);
}
