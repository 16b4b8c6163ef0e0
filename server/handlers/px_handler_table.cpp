/*
 * Joins the row spans exported by the nine handler groups into one vector and hands it out as a
 * span. The first call to operationTable gathers the rows through join, and later calls return a
 * view of the same storage.
 */
#include "server/handlers/px_handler_table.h"

#include <initializer_list>
#include <vector>

#include "server/handlers/px_work_checkin.h"
#include "server/handlers/px_work_checkout.h"
#include "server/handlers/px_work_delete.h"
#include "server/handlers/px_work_file.h"
#include "server/handlers/px_work_new.h"
#include "server/handlers/px_work_query.h"
#include "server/handlers/px_work_workflow.h"
#include "server/runtime/px_work_account.h"
#include "server/runtime/px_work_version.h"

namespace work_handlers {
namespace {

std::vector<px_handler_entry> join(std::initializer_list<std::span<const px_handler_entry>> groups) {
  std::vector<px_handler_entry> table;
  for (std::span<const px_handler_entry> rows : groups) table.insert(table.end(), rows.begin(), rows.end());
  return table;
}

}  // namespace

std::span<const px_handler_entry> operationTable() {
  // The vector is static because the returned span only points into it; a local one would leave
  // the caller with a dangling view.
  static const std::vector<px_handler_entry> table = join({
      work_acount::handlerRows(),
      work_client::handlerRows(),
      work_file::handlerRows(),
      work_query::handlerRows(),
      work_workflow::handlerRows(),
      work_new::handlerRows(),
      work_checkout::handlerRows(),
      work_checkin::handlerRows(),
      work_delete::handlerRows(),
  });
  return table;
}

}  // namespace work_handlers
