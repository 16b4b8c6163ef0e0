// The material, document and supplier queries: each algorithm once, as a
// template over the kind, with each kind's statements and site texts as data
// (px_query_texts<Kind>) and the handlers as one-line adapters.
//
// What differs between the kinds is data: the newest-version statement
// (materials by is_latest, documents and suppliers by the highest version),
// the supplier modifier query without is_latest, the codes of a failed
// version list (material 11 with the database's message, documents and
// suppliers 32) and of a failed search (material 32, the others 11), and the
// search fields.
#include <string>
#include <string_view>
#include <vector>

#include "server/core/pgBind.h"
#include "server/handlers/px_part_kind.h"
#include "server/handlers/px_part_query_texts.h"
#include "server/handlers/px_part_read_texts.h"
#include "server/handlers/px_part_readers.h"
#include "server/handlers/px_work_query.h"
#include "server/protocol/px_query_messages.h"
#include "server/runtime/px_request_frame.h"

namespace work_query {
namespace {

// A missing tenant connection answers as the handler's failed statement.
template <const px_site& Failed>
constexpr px_frame_options k_frame{.no_connection = &Failed};

// Rows of full records, each completed with its log and children; a failed
// nested read fails the request with that reader's text.
template <class Kind, class Call, class Reply>
void replyFullRecords(Call& call, pgBind& rows, Reply& reply) {
  const int count = rows.getResNrow();
  reply.items.reserve(count);
  for (int r = 0; r < count; ++r) {
    typename Kind::all_info record = Kind::readAll(rows, r);
    if (const px_site* failed = completeRecord(call.conn, record, record.part_number, record.version)) {
      return call.status(failed->code, failed->reply);
    }
    reply.items.push_back(std::move(record));
  }
  return call.reply(reply);
}

template <class Kind>
void queryNewest(const px_worker& worker) {
  using texts = px_query_texts<Kind>;
  px_serve<typename texts::newest_request>(worker, k_frame<texts::newest_failed>, [](auto& call) {
    pgBind rows(call.conn);
    rows.bindArray(call.request.part_numbers);
    if (rows.execute(texts::newest_sql) != PQErrorCode::OK)
      return call.fail(texts::newest_failed, rows.getErrMsg());
    if (rows.getResNrow() == 0) return call.none(texts::newest_none);
    typename texts::newest_reply reply;
    return replyFullRecords<Kind>(call, rows, reply);
  });
}

template <class Kind>
void querySpVersion(const px_worker& worker) {
  using texts = px_query_texts<Kind>;
  px_serve<typename texts::sp_version_request>(worker, k_frame<texts::sp_version_failed>, [](auto& call) {
    std::vector<std::int64_t> numbers;
    std::vector<std::int32_t> versions;
    for (const mx_part_number_version& item : call.request.items) {
      numbers.push_back(item.part_number);
      versions.push_back(item.version);
    }
    pgBind rows(call.conn);
    rows.bindArray(numbers);
    rows.bindArray(versions);
    if (rows.execute(texts::sp_version_sql) != PQErrorCode::OK)
      return call.fail(texts::sp_version_failed, rows.getErrMsg());
    if (rows.getResNrow() == 0) return call.none(texts::sp_version_none);
    typename texts::sp_version_reply reply;
    return replyFullRecords<Kind>(call, rows, reply);
  });
}

// A request without `newest` is served as newest.
template <class Kind>
void queryBriefInfo(const px_worker& worker) {
  using texts = px_query_texts<Kind>;
  typename texts::brief_request preset;
  preset.newest = true;
  px_serve(worker, preset, k_frame<px_part_read_texts<Kind>::brief_newest_failed>, [](auto& call) {
    auto briefs = readBriefInfo<Kind>(call.conn, call.request.items, call.request.newest);
    if (briefs.failed()) return call.status(briefs.failure->code, briefs.failure->reply);
    typename texts::brief_reply reply;
    reply.items = std::move(briefs.value);
    return call.reply(reply);
  });
}

// Brief rows of a statement bound by `bind`, or the sites' answers.
template <class Kind, class Call, class Bind>
bool briefRows(Call& call, std::string_view sql, const px_site& failed, const px_site& none, Bind&& bind,
               std::vector<typename Kind::brief_info>& out) {
  pgBind rows(call.conn);
  bind(rows);
  if (rows.execute(sql) != PQErrorCode::OK) {
    call.fail(failed, rows.getErrMsg());
    return false;
  }
  const int count = rows.getResNrow();
  if (count == 0) {
    call.none(none);
    return false;
  }
  out.reserve(count);
  for (int r = 0; r < count; ++r) out.push_back(Kind::readBrief(rows, r));
  return true;
}

template <class Kind>
void queryAllVersion(const px_worker& worker) {
  using texts = px_query_texts<Kind>;
  px_serve<typename texts::all_version_request>(worker, k_frame<texts::all_version_failed>, [](auto& call) {
    typename texts::all_version_reply reply;
    reply.part_number = call.request.part_number;
    pgBind rows(call.conn);
    rows.bind(call.request.part_number);
    if (rows.execute(texts::all_version_sql) != PQErrorCode::OK) {
      if constexpr (texts::all_version_replies_database_message) {
        logSite(texts::all_version_failed, spdlog::level::critical, rows.getErrMsg());
        return call.status(texts::all_version_failed.code, rows.getErrMsg());
      } else {
        return call.fail(texts::all_version_failed, rows.getErrMsg());
      }
    }
    const int count = rows.getResNrow();
    if (count == 0) return call.none(texts::all_version_none);
    reply.items.reserve(count);
    for (int r = 0; r < count; ++r) reply.items.push_back(Kind::readBrief(rows, r));
    return call.reply(reply);
  });
}

template <class Kind>
void queryBaseModifier(const px_worker& worker) {
  using texts = px_query_texts<Kind>;
  px_serve<typename texts::modifier_request>(worker, k_frame<texts::modifier_failed>, [](auto& call) {
    typename texts::modifier_reply reply;
    if (briefRows<Kind>(
            call, texts::modifier_sql, texts::modifier_failed, texts::modifier_none,
            [&](pgBind& rows) { rows.bind(call.request.modifier); }, reply.items))
      call.reply(reply);
  });
}

// A search text t is bound as "%t%" (its own % and _ stay wildcards), an
// empty one as NULL, which lets every row pass.
template <class Kind>
void queryFuzzy(const px_worker& worker) {
  using texts = px_query_texts<Kind>;
  px_serve<typename texts::fuzzy_request>(worker, k_frame<texts::fuzzy_failed>, [](auto& call) {
    typename texts::fuzzy_reply reply;
    const auto bindFields = [&](pgBind& rows) {
      for (const std::string& field : texts::fuzzyFields(call.request)) {
        if (field.empty())
          rows.bindNull(pg_binary::kTextOid);
        else
          rows.bind("%" + field + "%");
      }
    };
    if (briefRows<Kind>(call, texts::fuzzy_sql, texts::fuzzy_failed, texts::fuzzy_none, bindFields,
                        reply.items))
      call.reply(reply);
  });
}

constexpr px_site k_bom_version_missing{
    {}, "No item found for the specified version", px_result_code::NOT_FOUND};

}  // namespace

#define QV_QUERY_HANDLER(name, algorithm, Kind)                                             \
  void name(void* session, void* rep, px_bufferPool* pool, const px_tenantConfig* config) { \
    algorithm<Kind>({session, rep, pool, config});                                          \
  }
QV_QUERY_HANDLER(crqw_query_mat_newest_version, queryNewest, px_mat_kind)
QV_QUERY_HANDLER(crqw_query_doc_newest_version, queryNewest, px_doc_kind)
QV_QUERY_HANDLER(crqw_query_sup_newest_version, queryNewest, px_sup_kind)
QV_QUERY_HANDLER(crqw_query_mat_brief_info, queryBriefInfo, px_mat_kind)
QV_QUERY_HANDLER(crqw_query_doc_brief_info, queryBriefInfo, px_doc_kind)
QV_QUERY_HANDLER(crqw_query_sup_brief_info, queryBriefInfo, px_sup_kind)
QV_QUERY_HANDLER(crqw_query_mat_all_version, queryAllVersion, px_mat_kind)
QV_QUERY_HANDLER(crqw_query_doc_all_version, queryAllVersion, px_doc_kind)
QV_QUERY_HANDLER(crqw_query_sup_all_version, queryAllVersion, px_sup_kind)
QV_QUERY_HANDLER(crqw_query_mat_sp_version, querySpVersion, px_mat_kind)
QV_QUERY_HANDLER(crqw_query_doc_sp_version, querySpVersion, px_doc_kind)
QV_QUERY_HANDLER(crqw_query_sup_sp_version, querySpVersion, px_sup_kind)
QV_QUERY_HANDLER(crqw_query_mat_base_modifier, queryBaseModifier, px_mat_kind)
QV_QUERY_HANDLER(crqw_query_doc_base_modifier, queryBaseModifier, px_doc_kind)
QV_QUERY_HANDLER(crqw_query_sup_base_modifier, queryBaseModifier, px_sup_kind)
QV_QUERY_HANDLER(crqw_query_mat_fuzzy, queryFuzzy, px_mat_kind)
QV_QUERY_HANDLER(crqw_query_doc_fuzzy, queryFuzzy, px_doc_kind)
QV_QUERY_HANDLER(crqw_query_sup_fuzzy, queryFuzzy, px_sup_kind)
#undef QV_QUERY_HANDLER

// One brief record with its BOM. A given version must exist (else 33 without
// an identifier); version 0 is the latest row, with no existence test. No
// brief record: an all-empty one; a failed statement: code 11.
void crqw_query_mat_brief_info_with_bom(void* session, void* rep, px_bufferPool* pool,
                                        const px_tenantConfig* config) {
  using read_texts = px_part_read_texts<px_mat_kind>;
  px_serve<mx_CRQW_query_mat_brief_info_with_bom>(
      {session, rep, pool, config}, k_frame<read_texts::brief_exact_failed>, [](auto& call) {
        const std::int64_t part_number = call.request.part_number;
        const std::int32_t version = call.request.version;
        if (version != 0) {
          const px_read<bool> exists = readExists<px_mat_kind>(call.conn, part_number, version);
          if (exists.failed()) return call.status(exists.failure->code, exists.failure->reply);
          if (!exists.value) return call.none(k_bom_version_missing);
        }
        auto brief = readBriefInfo<px_mat_kind>(call.conn, {{part_number, version}}, version == 0);
        if (brief.failed()) return call.status(brief.failure->code, brief.failure->reply);
        auto bom = readMatBom(call.conn, part_number, version);
        if (bom.failed()) return call.status(bom.failure->code, bom.failure->reply);
        mx_WRPC_query_mat_brief_info_with_bom reply;
        if (!brief.value.empty()) reply.item = std::move(brief.value.front());
        reply.bom = std::move(bom.value);
        return call.reply(reply);
      });
}

}  // namespace work_query
