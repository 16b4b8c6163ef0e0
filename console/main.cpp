// Quorvex_Dravo: the manager console of the Quorvex server.
#include "console/dv_main_window.h"

int main() {
  dv_server_manager_ui ui;
  ui.run();
  return 0;
}
