/*
 * Serves workflow creation, resubmission, audit, abandonment and the reading of a notification.
 * Each handler gives px_serve a frame that states what the request must satisfy, then calls a step
 * function that does the database work. Except for notifications, the step receives an `answer`
 * callback, which builds the reply while the transaction is open and hands the commit to
 * pl_replyOnCommit. A handler therefore answers only failures after the step returns. handlerRows
 * ties the operation codes to the handlers.
 */
#include "server/handlers/px_work_workflow.h"

#include <variant>

#include "server/handlers/px_work_query_workflow.h"
#include "server/handlers/px_workflow_abandon.h"
#include "server/handlers/px_workflow_audit.h"
#include "server/handlers/px_workflow_model.h"
#include "server/handlers/px_workflow_outcome.h"
#include "server/handlers/px_workflow_submit.h"
#include "server/protocol/px_change_messages.h"
#include "server/protocol/px_creation_messages.h"
#include "server/runtime/px_request_frame.h"

namespace work_workflow {
namespace {

// The sites the frame answers with, per handler: when the session thread
// names no account, the request stores nothing (code 2); without the
// tenant's connection nothing runs, and the reply is the text of the
// request's first statement (code 11, no log line).
struct frame_sites {
  px_site no_account;
  px_site no_connection;
};

// Must have static storage, because the frame built from it keeps pointers to its two members. The
// no-connection reply is taken from the creation step's own site, so both cases show the client
// the same text.
constexpr frame_sites k_create_sites{
    {"c1f0b7a2_4e6d_4f8b_9a31_2d7e5c8b0f14:Failed to get the user name of the session", px_noRightText,
     px_result_code::NO_RIGHT},
    {{}, pl_creation::record_failed.reply}};
constexpr frame_sites k_resubmit_sites{
    {"5e2a9c47_b813_4d06_8f5a_71c3e9d2b640:Failed to get the user name of the session", px_noRightText,
     px_result_code::NO_RIGHT},
    {{}, pl_resubmission::record_failed.reply}};
// The no-connection text is spelled out here, not taken from a step's site as in the two entries
// above.
constexpr frame_sites k_audit_sites{
    {"a83d61f5_27c4_4b9e_b0d2_9f4e16a7c385:Failed to get the user name of the session", px_noRightText,
     px_result_code::NO_RIGHT},
    {{}, "fecc956a_a975_402f_9e64_90a770aa5058:Failed to update data in tbl_node_audit"}};
constexpr frame_sites k_abandon_sites{
    {"3b7e0d92_c5a1_48f6_9e27_d4086b1fa5c3:Failed to get the user name of the session", px_noRightText,
     px_result_code::NO_RIGHT},
    {{}, "1823f3c5_f0e7_4fd6_a095_f7cc9e69da1b:Failed to query data from tbl_workflow_record"}};
constexpr frame_sites k_read_sites{
    {"f4c92a18_6d3b_4e70_a5f1_08b7e2c9d461:Failed to get the user name of the session", px_noRightText,
     px_result_code::NO_RIGHT},
    {{}, "08f11f02_0bd2_404e_8d5b_bd8eb7869864:Failed to update tbl_notification"}};

// Creation and resubmission change data (ENGINEER or ADMINISTRATOR) and are
// refused when they did not decode whole: their later members, the parts and
// files, would be left at their defaults. Audit, abandon and reading a
// notification are open to every role; a holder check in the step decides.
constexpr px_frame_options submission_frame(const frame_sites& sites) {
  // Stores the addresses of the members of `sites`, not copies. A temporary passed here would
  // leave the frame with dangling pointers.
  return {.right = px_right::change,
          .whole_request = true,
          .account = true,
          .no_account = &sites.no_account,
          .no_connection = &sites.no_connection};
}
// Sets neither a right nor whole_request, so a request that did not decode whole still reaches the
// handler. Audit prepares for that with its preset decision.
constexpr px_frame_options decision_frame(const frame_sites& sites) {
  return {.account = true, .no_account = &sites.no_account, .no_connection = &sites.no_connection};
}

// As constexpr values the frames are built at compile time, which works only because the sites
// they point to are objects at namespace scope.
constexpr px_frame_options k_create_frame = submission_frame(k_create_sites);
constexpr px_frame_options k_resubmit_frame = submission_frame(k_resubmit_sites);
constexpr px_frame_options k_audit_frame = decision_frame(k_audit_sites);
constexpr px_frame_options k_abandon_frame = decision_frame(k_abandon_sites);
constexpr px_frame_options k_read_frame = decision_frame(k_read_sites);

// The overload is chosen by the request type, which lets `submit` serve both operations. A
// creation has no business number yet and gives nullopt; the number then comes from what
// submitWorkflow stored. A resubmission names the number it continues.
std::optional<std::int64_t> business_number_of(const mx_CRQW_new_workflow&) { return std::nullopt; }
std::optional<std::int64_t> business_number_of(const mx_CRQW_resubmit_workflow& request) {
  return request.part_number;
}

// Works for a reply type that has these seven members. The creator, the times and the audit result
// of the record are not copied, so a client that needs them has to query the workflow.
template <class Reply>
Reply reply_of(const mx_workflow& workflow) {
  Reply reply;
  reply.part_number = workflow.part_number;
  reply.workflow_id = workflow.workflow_id;
  reply.workflow_name = workflow.workflow_name;
  reply.workflow_template = workflow.workflow_template;
  reply.nodes = workflow.nodes;
  reply.affected = workflow.affected;
  reply.files = workflow.files;
  return reply;
}

// Creation and resubmission: store, read the workflow back inside the
// transaction, encode the reply and only then commit, so what is answered is
// what is stored; a reply too large for a send slot stores nothing.
template <class Operation, class Reply, class Call>
void submit(Call& call) {
  const auto& request = call.request;
  // Runs before any database work, so a refused template starts no transaction. The result holds
  // either a fault or a walk; the std::get below would throw on a fault, which is why the fault
  // returns first. `walk` refers into `walked`, so `walked` must live as long as it is used.
  auto walked = walkTemplate(request.workflow_template);
  if (const auto* fault = std::get_if<pl_template_fault>(&walked)) return call.fail(templateRefusal(*fault));
  const pl_template_walk& walk = std::get<pl_template_walk>(walked);
  const pl_submission submission{business_number_of(request), request.workflow_name,
                                 request.workflow_template,   request.comment,
                                 request.part_numbers,        request.files};
  // Called by submitWorkflow once the workflow is stored but not committed. The read-back must use
  // call.conn, the connection of the open transaction, as another connection would not see the
  // uncommitted rows. A failure returned from here goes back through submitWorkflow.
  const auto answer = [&](px_transaction& transaction, const pl_submitted& stored) -> px_done {
    const px_result<mx_workflow> workflow = work_query::getWorkflowInfo(call.conn, stored.business_number);
    if (!workflow) return px_answeredAs(workflow.failure(), readbackFailed<Operation>(walk.template_id));
    // The commit is passed as a function, not performed here, so that pl_replyOnCommit can encode
    // the reply first.
    return pl_replyOnCommit(call, reply_of<Reply>(*workflow),
                            [&] { return commitSubmission(transaction, stored); });
  };
  const px_result<pl_submitted> stored = submitWorkflow(call.conn, submission, walk, call.account, answer);
  // Only a failure is answered here. On success the callback has already dealt with the reply, and
  // another one would answer the request twice.
  if (!stored) return call.fail(stored.failure());
}

}  // namespace

void crqw_create_workflow(void* session_socket, void* request_socket, px_bufferPool* pool,
                          const px_tenantConfig* config) {
  // The operation type selects the read-back failure site and the reply type the message sent;
  // both must belong to the same operation as the request type and the frame.
  px_serve<mx_CRQW_new_workflow>({session_socket, request_socket, pool, config}, k_create_frame,
                                 [](auto& call) { return submit<pl_creation, mx_WRPC_new_workflow>(call); });
}

void crqw_resubmit_workflow(void* session_socket, void* request_socket, px_bufferPool* pool,
                            const px_tenantConfig* config) {
  px_serve<mx_CRQW_resubmit_workflow>(
      {session_socket, request_socket, pool, config}, k_resubmit_frame,
      [](auto& call) { return submit<pl_resubmission, mx_WRPC_resubmit_workflow>(call); });
}

void crqw_audit_workflow(void* session_socket, void* request_socket, px_bufferPool* pool,
                         const px_tenantConfig* config) {
  // A request cut short before its decision carries none, and is refused.
  mx_CRQW_audit_workflow preset;
  preset.decision = static_cast<px_workflow_node_audit_result>(0);
  // The request type is deduced from `preset`, whose values stand for members the request does not
  // carry.
  px_serve({session_socket, request_socket, pool, config}, preset, k_audit_frame, [](auto& call) {
    const mx_CRQW_audit_workflow& request = call.request;
    const pl_audit_request audit{request.workflow_id, request.node_id, static_cast<char>(request.decision),
                                 request.audit_comment};
    // The step supplies the business number, which the audit request does not contain; node and
    // decision are echoed from the request. `ok` can be set to true outright, because a failed
    // audit goes through call.fail and does not send this reply.
    const auto answer = [&](px_transaction& transaction, const std::int64_t& part_number) -> px_done {
      mx_WRPC_audit_workflow reply;
      reply.part_number = part_number;
      reply.node_id = request.node_id;
      reply.decision = request.decision;
      reply.ok = true;
      return pl_replyOnCommit(call, reply, [&] { return commitAudit(transaction, part_number); });
    };
    const px_result<std::int64_t> audited = auditWorkflow(call.conn, audit, call.account, answer);
    if (!audited) return call.fail(audited.failure());
  });
}

void crqw_abandon_workflow(void* session_socket, void* request_socket, px_bufferPool* pool,
                           const px_tenantConfig* config) {
  px_serve<mx_CRQW_abandon_workflow>(
      {session_socket, request_socket, pool, config}, k_abandon_frame, [](auto& call) {
        // The request names a workflow id, but the reply and commitAbandon need the business
        // number, which abandonWorkflow finds and passes in.
        const auto answer = [&](px_transaction& transaction, const std::int64_t& part_number) -> px_done {
          mx_WRPC_abandon_workflow reply;
          reply.part_number = part_number;
          return pl_replyOnCommit(call, reply, [&] { return commitAbandon(transaction, part_number); });
        };
        const px_result<std::int64_t> abandoned = abandonWorkflow(
            call.conn, call.request.workflow_id, call.account, call.request.audit_comment, answer);
        if (!abandoned) return call.fail(abandoned.failure());
      });
}

void crqw_read_notification(void* session_socket, void* request_socket, px_bufferPool* pool,
                            const px_tenantConfig* config) {
  px_serve<mx_CRQW_read_notification>(
      {session_socket, request_socket, pool, config}, k_read_frame, [](auto& call) {
        // Takes no callback, unlike the other steps, so the reply is built only after it has
        // returned successfully. The account goes along for the holder check, as the frame lets
        // any role through.
        const px_result<std::int64_t> read =
            readNotification(call.conn, call.request.notification_id, call.account);
        if (!read) return call.fail(read.failure());
        mx_WRPC_read_notification reply;
        reply.notification_id = *read;
        return call.reply(reply);
      });
}

std::span<const px_handler_entry> handlerRows() {
  using op = px_operation_type;
  // Static because the returned span only points at the array; a local one would be gone once the
  // function returns. An operation added to this group needs its row here to be included in the
  // span.
  static const px_handler_entry rows[] = {
      {code(op::CRQW_CREATE_WFW), &crqw_create_workflow},
      {code(op::CRQW_RESUBMIT_WFW), &crqw_resubmit_workflow},
      {code(op::CRQW_AUDIT_WORKFLOW), &crqw_audit_workflow},
      {code(op::CRQW_ABANDON_WORKFLOW), &crqw_abandon_workflow},
      {code(op::CRQW_READ_NOTIFICATION), &crqw_read_notification},
  };
  return rows;
}

}  // namespace work_workflow
