/*
 * Brings up a private database and a server for one benchmark, logs the administrator in and
 * counts what requests cost. The constructor works in a fixed order: the database first, then the
 * benchmark's rows, the statement counter, the settings that name the database, and the server
 * last. Costs are running totals, so a caller takes cost() before and after a stretch of requests
 * and subtracts the two. Trips may be unknown on either side, and the difference then leaves them
 * empty.
 */
#include "bench/bench_tenant.h"

#include <cstdio>
#include <filesystem>
#include <stdexcept>

#include "bench/bench_client.h"
#include "server/protocol/px_account_messages.h"

bench_args& benchServerOption(bench_args& args) {
  return args.option("server",
                     (std::filesystem::canonical("/proc/self/exe").parent_path() / "Quorvex_server").string(),
                     "the server program");
}

int benchMain(const char* program, const std::function<void()>& body) {
  if (benchEnv("PGHOST").empty()) {
    std::fprintf(stderr, "%s: no PostgreSQL server (PGHOST/PGPORT)\n", program);
    return 2;
  }
  try {
    body();
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", program, e.what());
    return 1;
  }
}

bench_tenant::bench_tenant(const std::string& name, const std::string& server_path, int workers,
                           const std::function<void(PGconn*)>& seed, sizes limits) {
  db_.initialise(k_bench_password);
  seed(db_.connect().get());
  statements_.emplace(db_.connect());
  server_.server_path = server_path;
  server_.prepare(name);
  server_.writeSettings(server_.tenantSettings(db_.name(), workers, limits.max_upload_kib,
                                               limits.single_upload_kib, limits.chunk_kib));
  // A constructor that throws never reaches its own destructor, so a failed start has to stop the
  // server here. The members built so far are still destroyed as the exception leaves.
  try {
    server_.start(ctx_.get());
  } catch (...) {
    server_.stop(ctx_.get());
    throw;
  }
}

bench_tenant::~bench_tenant() { server_.stop(ctx_.get()); }

px_token bench_tenant::logIn() {
  bench_client c(ctx_.get(), server_.port, server_.public_key);
  mx_CRQW_login login;
  login.tenant_id = 1;
  login.user_id = "admin";
  login.password = k_bench_password;
  mx_WRPC_login reply;
  c.call(login, reply);
  return reply.token;
}

bench_cost& bench_cost::operator+=(const bench_cost& more) {
  statements += more.statements;
  // Unknown trips in `more` leave the total as it is, and the first known count turns an empty
  // total into a number: empty plus 3 gives 3.
  if (more.trips) trips = trips.value_or(0) + *more.trips;
  return *this;
}

bench_cost operator-(const bench_cost& end, const bench_cost& start) {
  bench_cost spent{end.statements - start.statements, std::nullopt};
  if (end.trips && start.trips) spent.trips = *end.trips - *start.trips;
  return spent;
}

bench_cost bench_tenant::cost() const { return {statements_->now(), server_.sessionTrips()}; }

void bench_tenant::printSpent(const std::string& name, const bench_cost& spent, double requests) const {
  printCost(name,
            statements_->available() ? std::optional<double>(spent.statements / requests) : std::nullopt,
            spent.trips ? std::optional<double>(*spent.trips / requests) : std::nullopt);
}
