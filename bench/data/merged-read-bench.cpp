// Merged own-plus-organisation list reads, end to end: the data layer's operation, the backend client,
// the HTTP bridge (libcurl) and a real quorvel-backend on loopback with 500 rows on each side.
//
//   quorvel-data-bench [--rows N] [benchmark flags]

#include <benchmark/benchmark.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>

#include "backend-process.h"
#include "quorvel/data/auth-client.h"
#include "quorvel/data/db.h"
#include "quorvel/data/rest.h"
#include "temp-dir.h"

namespace {

using namespace quorvel;
using nlohmann::json;

// Rows seeded per user for each table; main sets it from --rows before world() first runs, so it
// must not change after seeding.
int gRows = 500;

// Members are destroyed in reverse order, so client goes before the store it was given and the
// store before the device directory holding it.
struct User {
    std::string id, name;
    std::unique_ptr<testing::TempDir> device;
    std::unique_ptr<data::KeyValueStore> store;
    std::unique_ptr<data::BackendClient> client;
};

// Every seeding step exits with status 1 on failure, because the benchmarks cannot run on a
// half-seeded world.
void must(const Result<void>& r) {
    if (!r) {
        std::cerr << "seeding failed: " << r.error().message << "\n";
        std::exit(1);
    }
}

template <class T> T must(Result<T> r) {
    if (!r) {
        std::cerr << "seeding failed: " << r.error().message << "\n";
        std::exit(1);
    }
    return std::move(r).value();
}

// One backend with two users in one organisation; each user has `rows` certificates and clients of
// their own, the second user's also belonging to the organisation.
struct World {
    // dir is declared first, so it exists before the backend takes a path inside it and is removed
    // after everything else.
    testing::TempDir dir;
    std::unique_ptr<testing::BackendProcess> process;
    std::unique_ptr<bridge::HttpBridge> bridge;
    // The users are declared after bridge and process, so their clients, which refer to *bridge,
    // are destroyed before the bridge and the backend.
    User owner, colleague;
    std::string org;

    World() {
        // The bridge's scope holds only the spawned backend's origin, so every request made
        // through it can reach only that process.
        process = std::make_unique<testing::BackendProcess>(QUORVEL_BACKEND_EXE, dir.path / "backend");
        bridge =
            std::make_unique<bridge::HttpBridge>(bridge::Scope::fromOrigins({process->origin()}).value());
        owner = signUp("Owner");
        colleague = signUp("Colleague");
        // The owner creates the organisation and the colleague joins it; the owner's rows are
        // seeded without org_id and the colleague's with it, so the owner's merged read combines
        // the owner's own rows with the organisation's rows.
        org = must(data::createOrganisation(*owner.client, {"Bench Org", owner.id}));
        must(data::joinOrganisation(*colleague.client, org, colleague.id));
        seed(owner, std::nullopt);
        seed(colleague, org);
    }

    User signUp(const std::string& name) {
        User u;
        u.name = name;
        // Each user gets a separate directory and store, so the two sessions never share stored
        // state.
        u.device = std::make_unique<testing::TempDir>();
        u.store = std::make_unique<data::KeyValueStore>(u.device->path);
        u.client = std::make_unique<data::BackendClient>(
            data::BackendSettings{process->origin(), process->anonKey(), "https://quorvel.app"}, *u.store,
            *bridge);
        data::AuthClient auth(*u.client);
        // The code dereferences created.user without a check, so this relies on a successful
        // sign-up returning a user.
        auto created = must(auth.signUp(name + "@example.test", "correct horse battery", R"({})"));
        u.id = created.user->id;
        must(data::upsertUserProfile(*u.client, {u.id, name + "@example.test", name, "tradesman", "GB", {}}));
        return u;
    }

    void seed(User& u, const std::optional<std::string>& orgId) {
        // One property per user; every certificate seeded below refers to it.
        auto property =
            must(data::addProperty(*u.client, {"1 High Street", {u.id}, {}, {}, {}, {}, {}, {}, {}, orgId}));
        json certs = json::array(), clients = json::array();
        // The rows are collected first, then sent in one insert per table.
        for (int i = 0; i < gRows; ++i) {
            json c = {{"type_code", "GS-01"},
                      {"type_name", "Gas Safety Record"},
                      {"property_id", property},
                      {"issued_by_uid", u.id},
                      {"issued_by_name", u.name},
                      {"issue_date", "2025-01-01"},
                      {"expiry_date", "2026-01-01"},
                      {"pdf_url", "certificates/" + u.id + "/1700000000000_record.pdf"},
                      {"notes", "Landlord present; two appliances checked"},
                      {"form_data", {{"applianceCount", 2}, {"engineerName", u.name}}}};
            json k = {{"created_by_uid", u.id}, {"name", u.name + " client " + std::to_string(i)}};
            // The chained assignment sets org_id on both the certificate and the client, and only
            // when an organisation is given (the colleague's rows).
            if (orgId) c["org_id"] = k["org_id"] = *orgId;
            certs.push_back(c);
            clients.push_back(k);
        }
        must(data::from(*u.client, "certificates").insert(certs));
        must(data::from(*u.client, "clients").insert(clients));
    }
};

World& world() {
    // The function-local static builds the world once; main calls this before running the
    // benchmarks, so starting the backend and seeding are never timed, and every benchmark reads
    // the same data.
    static World w;
    return w;
}

void BM_MergedCertificates(benchmark::State& state) {
    World& w = world();
    size_t rows = 0;
    for (auto _ : state) {
        auto list = data::getCertificatesForUser(*w.owner.client, w.owner.id, w.org);
        if (!list) state.SkipWithError(list.error().message.c_str());
        // On failure the row count falls to 0, so a failed read shows up in the counter as well as
        // the skip.
        rows = list ? list->size() : 0;
        benchmark::DoNotOptimize(list);
    }
    // Reports the row count of the last iteration.
    state.counters["rows"] = static_cast<double>(rows);
}
// UseRealTime times by wall clock, since most of each call waits on the network and the backend
// rather than using this thread's CPU.
BENCHMARK(BM_MergedCertificates)->Unit(benchmark::kMillisecond)->UseRealTime();

// One side alone (no organisation): what the concurrent second half costs on top.
void BM_OwnCertificatesOnly(benchmark::State& state) {
    World& w = world();
    size_t rows = 0;
    for (auto _ : state) {
        auto list = data::getCertificatesForUser(*w.owner.client, w.owner.id, std::nullopt);
        if (!list) state.SkipWithError(list.error().message.c_str());
        rows = list ? list->size() : 0;
        benchmark::DoNotOptimize(list);
    }
    state.counters["rows"] = static_cast<double>(rows);
}
BENCHMARK(BM_OwnCertificatesOnly)->Unit(benchmark::kMillisecond)->UseRealTime();

// Clients: the same merge, then the locale-aware sort by name.
void BM_MergedClients(benchmark::State& state) {
    World& w = world();
    size_t rows = 0;
    for (auto _ : state) {
        auto list = data::getClientsForUser(*w.owner.client, w.owner.id, w.org);
        if (!list) state.SkipWithError(list.error().message.c_str());
        rows = list ? list->size() : 0;
        benchmark::DoNotOptimize(list);
    }
    state.counters["rows"] = static_cast<double>(rows);
}
BENCHMARK(BM_MergedClients)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same own-rows request sent straight to the backend with cpp-httplib, bypassing the bridge, the
// backend client and the mapping: the backend's share of the time above.
void BM_OwnCertificatesRawRequest(benchmark::State& state) {
    World& w = world();
    // Reuses the owner's session token from sign-up, so the request is authorised exactly as the
    // owner's client is.
    auto session = w.owner.client->currentSession();
    httplib::Client http(w.process->origin());
    // Accept-Profile is the PostgREST header that selects the quorvel schema for the table.
    httplib::Headers headers{{"apikey", w.process->anonKey()},
                             {"Authorization", "Bearer " + session->accessToken},
                             {"Accept-Profile", "quorvel"}};
    std::string path =
        "/rest/v1/certificates?select=%2A&issued_by_uid=eq." + w.owner.id + "&order=created_at.desc";
    size_t bytes = 0;
    for (auto _ : state) {
        auto r = http.Get(path, headers);
        if (!r || r->status != 200) state.SkipWithError("request failed");
        // Keeps the body size of the last response; a failed request leaves 0.
        bytes = r ? r->body.size() : 0;
    }
    state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_OwnCertificatesRawRequest)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i) {
        // --rows N is removed before the remaining arguments reach benchmark::Initialize, so the
        // library sees only its own flags; a trailing --rows with no value is passed through
        // unchanged.
        if (std::strcmp(argv[i], "--rows") == 0 && i + 1 < argc) {
            // atoi gives 0 for text that is not a number, which seeds no rows.
            gRows = std::atoi(argv[++i]);
            continue;
        }
        args.push_back(argv[i]);
    }
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    // Builds the world here, so the backend starts and the seeding finishes before any benchmark
    // is timed.
    world(); // seed before timing
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
