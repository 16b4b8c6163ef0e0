// px_workflow_outcome: how a workflow step hands up a failure of a step it
// called, when the reply names the step and not the failure below it; the
// begin and commit of a step's transaction as results; and how a step that
// commits lets its handler encode the reply first.
//
//   px_done stored = pl_insertPendingNodes(conn, workflow_id, nodes);
//   if (!stored) return px_answeredAs(stored.failure(), k_next_step_failed);
//
// px_answeredAs (px_result.h) keeps the lower failure (its log line, its
// code) and gives it the step's reply text; the two sites share their code
// by construction. A step whose own site has a log line of its own besides
// the lower one's (a part the move refused, then "Failed to
// under_review_mat") hands up px_after(cause, its failure): the handler
// writes both lines when it answers, the cause first.
//
// Thread-safety: plain functions; the log is thread-safe.
#pragma once

#include <functional>
#include <string>

#include "server/core/px_transaction.h"
#include "server/runtime/px_result.h"
#include "server/runtime/px_site.h"

// `failed` (with the driver's message) when the transaction cannot begin or
// commit.
inline px_done pl_begin(px_transaction& transaction, const px_site& failed) {
  if (transaction.begin()) return {};
  return px_failed(failed, transaction.errorMessage());
}
inline px_done pl_commit(px_transaction& transaction, const px_site& failed) {
  if (transaction.commit()) return {};
  return px_failed(failed, transaction.errorMessage());
}

// The end of a step's open transaction once everything is written, with the
// step's result: it commits, or leaves the transaction to the guard's
// rollback, and returns the failure the caller still has to answer. A
// handler passes an end that encodes its reply before it commits
// (pl_replyOnCommit), so that what is answered is what is stored; a reply too
// large for a send slot is answered as such, without a commit, and the end
// returns done.
template <class Result>
using pl_step_end = std::function<px_done(px_transaction&, const Result&)>;

// An end's answer: `reply` encoded, then `commit()` (-> px_done), then the
// reply sent (px_responder::replyOnCommit). The commit's failure, or done.
template <class Call, class Reply, class Commit>
px_done pl_replyOnCommit(Call& call, const Reply& reply, Commit&& commit) {
  px_done committed;
  call.replyOnCommit(reply, [&] {
    committed = commit();
    return committed.ok();
  });
  return committed;
}
