/*
 * Binds the check-out, undo, check-in and update operation codes to their handlers, one row per
 * operation and part kind. handlerRows hands the table out as a read-only view.
 */
#include "server/handlers/px_work_modify.h"

#include "server/protocol/px_operation_type.h"

namespace work_modify {
namespace {

// A handler's row ties it to its code, so swapping the pointers of two kinds would still compile,
// all handlers having the same signature.
constexpr px_handler_entry k_rows[] = {
    {code(px_operation_type::CRQW_CHECKOUT_MAT), &crqw_checkout_mat},
    {code(px_operation_type::CRQW_CHECKOUT_DOC), &crqw_checkout_doc},
    {code(px_operation_type::CRQW_CHECKOUT_SUP), &crqw_checkout_sup},
    {code(px_operation_type::CRQW_UNDO_CHECKOUT_MAT), &crqw_undo_checkout_mat},
    {code(px_operation_type::CRQW_UNDO_CHECKOUT_DOC), &crqw_undo_checkout_doc},
    {code(px_operation_type::CRQW_UNDO_CHECKOUT_SUP), &crqw_undo_checkout_sup},
    {code(px_operation_type::CRQW_CHECKIN_MAT), &crqw_checkin_mat},
    {code(px_operation_type::CRQW_CHECKIN_DOC), &crqw_checkin_doc},
    {code(px_operation_type::CRQW_CHECKIN_SUP), &crqw_checkin_sup},
    {code(px_operation_type::CRQW_UPDATE_MAT), &crqw_update_mat},
    {code(px_operation_type::CRQW_UPDATE_DOC), &crqw_update_doc},
    {code(px_operation_type::CRQW_UPDATE_SUP), &crqw_update_sup},
};

}  // namespace

std::span<const px_handler_entry> handlerRows() { return k_rows; }

}  // namespace work_modify
