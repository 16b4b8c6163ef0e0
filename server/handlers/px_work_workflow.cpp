#include "server/handlers/px_work_workflow.h"

#include <optional>
#include <variant>

#include "server/handlers/px_work_query_workflow.h"
#include "server/handlers/px_workflow_abandon.h"
#include "server/handlers/px_workflow_audit.h"
#include "server/handlers/px_workflow_model.h"
#include "server/handlers/px_workflow_submit.h"
#include "server/protocol/px_change_messages.h"
#include "server/protocol/px_creation_messages.h"
#include "server/runtime/px_request_frame.h"

namespace {

// When the session thread names no account, the request stores nothing.
constexpr px_site k_create_no_account{
    "c1f0b7a2_4e6d_4f8b_9a31_2d7e5c8b0f14:Failed to get the user name of the session", pl_no_right_text,
    px_result_code::NO_RIGHT};
constexpr px_site k_resubmit_no_account{
    "5e2a9c47_b813_4d06_8f5a_71c3e9d2b640:Failed to get the user name of the session", pl_no_right_text,
    px_result_code::NO_RIGHT};
constexpr px_site k_audit_no_account{
    "a83d61f5_27c4_4b9e_b0d2_9f4e16a7c385:Failed to get the user name of the session", pl_no_right_text,
    px_result_code::NO_RIGHT};
constexpr px_site k_abandon_no_account{
    "3b7e0d92_c5a1_48f6_9e27_d4086b1fa5c3:Failed to get the user name of the session", pl_no_right_text,
    px_result_code::NO_RIGHT};
constexpr px_site k_read_no_account{
    "f4c92a18_6d3b_4e70_a5f1_08b7e2c9d461:Failed to get the user name of the session", pl_no_right_text,
    px_result_code::NO_RIGHT};

// Without the tenant's connection nothing runs; the reply is the text of the
// request's first statement.
constexpr px_site k_create_no_connection{
    {}, "373f0e72_bf81_4399_bd47_322370085634:Failed to insert data into tbl_workflow_record"};
constexpr px_site k_resubmit_no_connection{
    {}, "d2259d29_138e_4686_acb7_62a3469bffc9:Failed to insert data into tbl_workflow_record"};
constexpr px_site k_audit_no_connection{
    {}, "fecc956a_a975_402f_9e64_90a770aa5058:Failed to update data in tbl_node_audit"};
constexpr px_site k_abandon_no_connection{
    {}, "1823f3c5_f0e7_4fd6_a095_f7cc9e69da1b:Failed to query data from tbl_workflow_record"};
constexpr px_site k_read_no_connection{
    {}, "08f11f02_0bd2_404e_8d5b_bd8eb7869864:Failed to update tbl_notification"};

constexpr px_frame_options k_create_frame{.right = px_right::change,
                                          .whole_request = true,
                                          .account = true,
                                          .no_account = &k_create_no_account,
                                          .no_connection = &k_create_no_connection};
constexpr px_frame_options k_resubmit_frame{.right = px_right::change,
                                            .whole_request = true,
                                            .account = true,
                                            .no_account = &k_resubmit_no_account,
                                            .no_connection = &k_resubmit_no_connection};
constexpr px_frame_options k_audit_frame{
    .account = true, .no_account = &k_audit_no_account, .no_connection = &k_audit_no_connection};
constexpr px_frame_options k_abandon_frame{
    .account = true, .no_account = &k_abandon_no_account, .no_connection = &k_abandon_no_connection};
constexpr px_frame_options k_read_frame{
    .account = true, .no_account = &k_read_no_account, .no_connection = &k_read_no_connection};

// Sends the refusal of an outcome; true when there was one.
template <class Result>
bool refused(px_responder& call, const pl_outcome<Result>& outcome) {
  const pl_refusal* refusal = refusalOf(outcome);
  if (refusal == nullptr) return false;
  call.status(refusal->code, refusal->text);
  return true;
}

std::optional<std::int64_t> business_number_of(const mx_CRQW_new_workflow&) { return std::nullopt; }
std::optional<std::int64_t> business_number_of(const mx_CRQW_resubmit_workflow& request) {
  return request.part_number;
}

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
// what is stored; a reply too large for a send slot stores nothing. The frame
// refuses a request that did not decode whole (its later members, the parts
// and files, would be left at their defaults).
template <class Reply, class Call>
void submit(Call& call) {
  const auto& request = call.request;
  auto walked = walkTemplate(request.workflow_template);
  if (const auto* fault = std::get_if<pl_template_fault>(&walked)) {
    const pl_refusal refusal = templateRefusal(*fault);
    call.status(refusal.code, refusal.text);
    return;
  }
  const pl_template_walk& walk = std::get<pl_template_walk>(walked);
  const pl_submission submission{business_number_of(request), request.workflow_name,
                                 request.workflow_template,   request.comment,
                                 request.part_numbers,        request.files};
  const auto answer = [&](px_transaction& transaction,
                          const pl_submitted& stored) -> std::optional<pl_refusal> {
    const std::optional<mx_workflow> workflow =
        work_query::getWorkflowInfo(call.conn, stored.business_number);
    if (!workflow)
      return readbackRefusal(submission.business_number ? resubmissionTexts() : creationTexts(),
                             walk.template_id, workflowModel());
    std::optional<pl_refusal> not_committed;
    call.replyOnCommit(reply_of<Reply>(*workflow), [&] {
      not_committed = commitSubmission(transaction, stored);
      return !not_committed;
    });
    return not_committed;
  };
  refused(call, submitWorkflow(call.conn, submission, walk, call.account, workflowModel(), answer));
}

px_worker worker_of(void* session_socket, void* request_socket, px_bufferPool* pool,
                    const px_tenantConfig* config) {
  return {session_socket, request_socket, pool, config};
}

}  // namespace

namespace work_new {

void crqw_create_workflow(void* session_socket, void* request_socket, px_bufferPool* pool,
                          const px_tenantConfig* config) {
  px_serve<mx_CRQW_new_workflow>(worker_of(session_socket, request_socket, pool, config), k_create_frame,
                                 [](auto& call) { submit<mx_WRPC_new_workflow>(call); });
}

void crqw_resubmit_workflow(void* session_socket, void* request_socket, px_bufferPool* pool,
                            const px_tenantConfig* config) {
  px_serve<mx_CRQW_resubmit_workflow>(worker_of(session_socket, request_socket, pool, config),
                                      k_resubmit_frame,
                                      [](auto& call) { submit<mx_WRPC_resubmit_workflow>(call); });
}

}  // namespace work_new

namespace work_modify {

void crqw_audit_workflow(void* session_socket, void* request_socket, px_bufferPool* pool,
                         const px_tenantConfig* config) {
  // A request cut short before its decision carries none, and is refused.
  mx_CRQW_audit_workflow preset;
  preset.decision = static_cast<px_workflow_node_audit_result>(0);
  px_serve(worker_of(session_socket, request_socket, pool, config), preset, k_audit_frame, [](auto& call) {
    const mx_CRQW_audit_workflow& request = call.request;
    const pl_audit_request audit{request.workflow_id, request.node_id, static_cast<char>(request.decision),
                                 request.audit_comment};
    const auto audited = auditWorkflow(call.conn, audit, call.account, workflowModel());
    if (refused(call, audited)) return;
    mx_WRPC_audit_workflow reply;
    reply.part_number = std::get<std::int64_t>(audited);
    reply.node_id = request.node_id;
    reply.decision = request.decision;
    reply.ok = true;
    call.reply(reply);
  });
}

void crqw_abandon_workflow(void* session_socket, void* request_socket, px_bufferPool* pool,
                           const px_tenantConfig* config) {
  px_serve<mx_CRQW_abandon_workflow>(
      worker_of(session_socket, request_socket, pool, config), k_abandon_frame, [](auto& call) {
        const auto abandoned =
            abandonWorkflow(call.conn, call.request.workflow_id, call.account, call.request.audit_comment);
        if (refused(call, abandoned)) return;
        mx_WRPC_abandon_workflow reply;
        reply.part_number = std::get<std::int64_t>(abandoned);
        call.reply(reply);
      });
}

void crqw_read_notification(void* session_socket, void* request_socket, px_bufferPool* pool,
                            const px_tenantConfig* config) {
  px_serve<mx_CRQW_read_notification>(
      worker_of(session_socket, request_socket, pool, config), k_read_frame, [](auto& call) {
        const auto read = readNotification(call.conn, call.request.notification_id, call.account);
        if (refused(call, read)) return;
        mx_WRPC_read_notification reply;
        reply.notification_id = std::get<std::int64_t>(read);
        call.reply(reply);
      });
}

}  // namespace work_modify

namespace work_workflow {

std::span<const px_handler_entry> handlerRows() {
  using op = px_operation_type;
  static const px_handler_entry rows[] = {
      {code(op::CRQW_CREATE_WFW), &work_new::crqw_create_workflow},
      {code(op::CRQW_RESUBMIT_WFW), &work_new::crqw_resubmit_workflow},
      {code(op::CRQW_AUDIT_WORKFLOW), &work_modify::crqw_audit_workflow},
      {code(op::CRQW_ABANDON_WORKFLOW), &work_modify::crqw_abandon_workflow},
      {code(op::CRQW_READ_NOTIFICATION), &work_modify::crqw_read_notification},
  };
  return rows;
}

}  // namespace work_workflow
