// Quorvex_server: takes no arguments; works in its working directory
// (./settings/server_setting.json, quorvex_server.log).
#include "server/handlers/px_handler_table.h"
#include "server/handlers/px_store_recovery.h"
#include "server/runtime/px_server.h"

int main() { return px_server::run(work_handlers::operationTable(), &work_file::recoverStores); }
