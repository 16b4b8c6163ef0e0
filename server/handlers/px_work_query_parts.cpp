// The material, document and supplier queries: each algorithm once, as a
// template over the kind, with each kind's statements and site texts as data
// (px_query_texts<Kind>), and one plain handler per operation and kind
// that names its algorithm and kind.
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

// Runs the bound statement: its row count, else the failure (`failed`, with
// the database's message) or nothing found (`none`).
px_result<int> runRows(pgBind& rows, std::string_view sql, const px_site& failed, const px_site& none) {
  if (rows.execute(sql) != PQErrorCode::OK) return px_failed(failed, rows.getErrMsg());
  const int count = rows.getResNrow();
  if (count == 0) return px_nothing(none);
  return count;
}

// The full records of a bound statement, each completed with its log and
// children; a failed nested read fails the request with that reader's site.
template <class Kind>
px_result<std::vector<typename Kind::all_info>> readFullRecords(PGconn* conn, pgBind& rows,
                                                                std::string_view sql, const px_site& failed,
                                                                const px_site& none) {
  const px_result<int> count = runRows(rows, sql, failed, none);
  if (!count) return count.failure();
  std::vector<typename Kind::all_info> records;
  records.reserve(*count);
  for (int r = 0; r < *count; ++r) {
    typename Kind::all_info record = Kind::readAll(rows, r);
    if (px_done done = completeRecord(conn, record, record.part_number, record.version); !done)
      return done.failure();
    records.push_back(std::move(record));
  }
  return records;
}

// The brief records of a bound statement.
template <class Kind>
px_result<std::vector<typename Kind::brief_info>> readBriefRows(pgBind& rows, std::string_view sql,
                                                                const px_site& failed, const px_site& none) {
  const px_result<int> count = runRows(rows, sql, failed, none);
  if (!count) return count.failure();
  std::vector<typename Kind::brief_info> briefs;
  briefs.reserve(*count);
  for (int r = 0; r < *count; ++r) briefs.push_back(Kind::readBrief(rows, r));
  return briefs;
}

template <class Kind>
void queryNewest(const px_worker& worker) {
  using texts = px_query_texts<Kind>;
  px_serve<typename texts::newest_request>(worker, k_frame<texts::newest_failed>, [](auto& call) {
    pgBind rows(call.conn);
    rows.bindArray(call.request.part_numbers);
    auto records =
        readFullRecords<Kind>(call.conn, rows, texts::newest_sql, texts::newest_failed, texts::newest_none);
    if (!records) return call.fail(records.failure());
    typename texts::newest_reply reply;
    reply.items = std::move(*records);
    return call.reply(reply);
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
    auto records = readFullRecords<Kind>(call.conn, rows, texts::sp_version_sql, texts::sp_version_failed,
                                         texts::sp_version_none);
    if (!records) return call.fail(records.failure());
    typename texts::sp_version_reply reply;
    reply.items = std::move(*records);
    return call.reply(reply);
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
    if (!briefs) return call.fail(briefs.failure());
    typename texts::brief_reply reply;
    reply.items = std::move(*briefs);
    return call.reply(reply);
  });
}

template <class Kind>
void queryAllVersion(const px_worker& worker) {
  using texts = px_query_texts<Kind>;
  px_serve<typename texts::all_version_request>(worker, k_frame<texts::all_version_failed>, [](auto& call) {
    pgBind rows(call.conn);
    rows.bind(call.request.part_number);
    auto briefs =
        readBriefRows<Kind>(rows, texts::all_version_sql, texts::all_version_failed, texts::all_version_none);
    if (!briefs) {
      px_failure failure = briefs.failure();
      if (texts::all_version_replies_database_message && failure.site == &texts::all_version_failed)
        failure.reply = failure.detail;
      return call.fail(failure);
    }
    typename texts::all_version_reply reply;
    reply.part_number = call.request.part_number;
    reply.items = std::move(*briefs);
    return call.reply(reply);
  });
}

template <class Kind>
void queryBaseModifier(const px_worker& worker) {
  using texts = px_query_texts<Kind>;
  px_serve<typename texts::modifier_request>(worker, k_frame<texts::modifier_failed>, [](auto& call) {
    pgBind rows(call.conn);
    rows.bind(call.request.modifier);
    auto briefs =
        readBriefRows<Kind>(rows, texts::modifier_sql, texts::modifier_failed, texts::modifier_none);
    if (!briefs) return call.fail(briefs.failure());
    typename texts::modifier_reply reply;
    reply.items = std::move(*briefs);
    return call.reply(reply);
  });
}

// A search text t is bound as "%t%" (its own % and _ stay wildcards), an
// empty one as NULL, which lets every row pass.
template <class Kind>
void queryFuzzy(const px_worker& worker) {
  using texts = px_query_texts<Kind>;
  px_serve<typename texts::fuzzy_request>(worker, k_frame<texts::fuzzy_failed>, [](auto& call) {
    pgBind rows(call.conn);
    for (const std::string& field : texts::fuzzyFields(call.request)) {
      if (field.empty())
        rows.bindNull(pg_binary::kTextOid);
      else
        rows.bind("%" + field + "%");
    }
    auto briefs = readBriefRows<Kind>(rows, texts::fuzzy_sql, texts::fuzzy_failed, texts::fuzzy_none);
    if (!briefs) return call.fail(briefs.failure());
    typename texts::fuzzy_reply reply;
    reply.items = std::move(*briefs);
    return call.reply(reply);
  });
}

}  // namespace

void crqw_query_mat_newest_version(void* s, void* r, px_bufferPool* p, const px_tenantConfig* c) {
  queryNewest<px_mat_kind>({s, r, p, c});
}
void crqw_query_doc_newest_version(void* s, void* r, px_bufferPool* p, const px_tenantConfig* c) {
  queryNewest<px_doc_kind>({s, r, p, c});
}
void crqw_query_sup_newest_version(void* s, void* r, px_bufferPool* p, const px_tenantConfig* c) {
  queryNewest<px_sup_kind>({s, r, p, c});
}
void crqw_query_mat_brief_info(void* s, void* r, px_bufferPool* p, const px_tenantConfig* c) {
  queryBriefInfo<px_mat_kind>({s, r, p, c});
}
void crqw_query_doc_brief_info(void* s, void* r, px_bufferPool* p, const px_tenantConfig* c) {
  queryBriefInfo<px_doc_kind>({s, r, p, c});
}
void crqw_query_sup_brief_info(void* s, void* r, px_bufferPool* p, const px_tenantConfig* c) {
  queryBriefInfo<px_sup_kind>({s, r, p, c});
}
void crqw_query_mat_all_version(void* s, void* r, px_bufferPool* p, const px_tenantConfig* c) {
  queryAllVersion<px_mat_kind>({s, r, p, c});
}
void crqw_query_doc_all_version(void* s, void* r, px_bufferPool* p, const px_tenantConfig* c) {
  queryAllVersion<px_doc_kind>({s, r, p, c});
}
void crqw_query_sup_all_version(void* s, void* r, px_bufferPool* p, const px_tenantConfig* c) {
  queryAllVersion<px_sup_kind>({s, r, p, c});
}
void crqw_query_mat_sp_version(void* s, void* r, px_bufferPool* p, const px_tenantConfig* c) {
  querySpVersion<px_mat_kind>({s, r, p, c});
}
void crqw_query_doc_sp_version(void* s, void* r, px_bufferPool* p, const px_tenantConfig* c) {
  querySpVersion<px_doc_kind>({s, r, p, c});
}
void crqw_query_sup_sp_version(void* s, void* r, px_bufferPool* p, const px_tenantConfig* c) {
  querySpVersion<px_sup_kind>({s, r, p, c});
}
void crqw_query_mat_base_modifier(void* s, void* r, px_bufferPool* p, const px_tenantConfig* c) {
  queryBaseModifier<px_mat_kind>({s, r, p, c});
}
void crqw_query_doc_base_modifier(void* s, void* r, px_bufferPool* p, const px_tenantConfig* c) {
  queryBaseModifier<px_doc_kind>({s, r, p, c});
}
void crqw_query_sup_base_modifier(void* s, void* r, px_bufferPool* p, const px_tenantConfig* c) {
  queryBaseModifier<px_sup_kind>({s, r, p, c});
}
void crqw_query_mat_fuzzy(void* s, void* r, px_bufferPool* p, const px_tenantConfig* c) {
  queryFuzzy<px_mat_kind>({s, r, p, c});
}
void crqw_query_doc_fuzzy(void* s, void* r, px_bufferPool* p, const px_tenantConfig* c) {
  queryFuzzy<px_doc_kind>({s, r, p, c});
}
void crqw_query_sup_fuzzy(void* s, void* r, px_bufferPool* p, const px_tenantConfig* c) {
  queryFuzzy<px_sup_kind>({s, r, p, c});
}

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
          const px_result<bool> exists = readExists<px_mat_kind>(call.conn, part_number, version);
          if (!exists) return call.fail(exists.failure());
          if (!*exists) return call.none(px_query_texts<px_mat_kind>::bom_version_missing);
        }
        auto brief = readBriefInfo<px_mat_kind>(call.conn, {{part_number, version}}, version == 0);
        if (!brief) return call.fail(brief.failure());
        auto bom = readMatBom(call.conn, part_number, version);
        if (!bom) return call.fail(bom.failure());
        mx_WRPC_query_mat_brief_info_with_bom reply;
        if (!brief->empty()) reply.item = std::move(brief->front());
        reply.bom = std::move(*bom);
        return call.reply(reply);
      });
}

}  // namespace work_query
