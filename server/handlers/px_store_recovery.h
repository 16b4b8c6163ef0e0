// px_store_recovery: puts every tenant's file store in order at start-up,
// before any request is served.
//
// The upload completion writes an intent marker <root>/tmp/<hex>.moving
// before it renames a file into its bucket and removes it once the commit of
// the file's tbl_file row has an outcome (px_file_store.h). A process killed
// in between leaves the marker, so start-up looks only at the temporary
// folder, never at the buckets: its cost follows the uploads in flight at the
// crash, not the size of the store. For each marker it settles whether the
// row committed -- waiting, through the row's unique key, for a commit of the
// killed process that the database may still be finishing -- and removes the
// bucket file when no row names it; a file that a committed row names is
// never removed. A marker whose outcome cannot be settled (database away) is
// kept, with its file, for the next start. Every other temporary file is
// the leftover of an interrupted upload (leases live in memory only) and is
// removed. One log line per tenant gives the counts.
//
// Thread-safety: called by the main thread before the workers start; the
// functions keep no state.
#pragma once

#include <libpq-fe.h>

#include <filesystem>

namespace work_file {

struct px_recovery_counts {
  int leftovers_removed = 0;    // temporary files of interrupted uploads
  int uncommitted_removed = 0;  // bucket files whose row never committed
  int committed_kept = 0;       // markers whose row committed: file kept
  int unsettled = 0;            // markers kept for the next start
};

// Reconciles one store root against the tenant's database (conn may be null:
// then every marker stays unsettled).
px_recovery_counts recoverStore(PGconn* conn, const std::filesystem::path& root);

// recoverStore for every tenant of the shared settings, logged per tenant.
// A tenant whose database cannot be reached keeps its markers.
void recoverStores();

}  // namespace work_file
