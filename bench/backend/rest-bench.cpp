// Measures the REST tables and file storage on this machine, each beside its floor (the same work done
// straight on SQLite or the file system, without HTTP, authentication or access rules):
//   1. a filtered, ordered list read of 50 rows from a table of 100 000 rows;
//   2. a one-row insert;
//   3. a signed download of a 1 MB file.
// The backend runs in this process on a loopback port with a temporary data folder.
//
//   quorvel-backend-rest-bench [--rows N] [--seconds S] [--clients C] [--threads T]

#include "quorvel/backend/crypto.h"
#include "quorvel/backend/server.h"
#include "quorvel/backend/services.h"
#include "quorvel/backend/store.h"

#include <fmt/format.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace quorvel::backend;
using Clock = std::chrono::steady_clock;
using nlohmann::json;

namespace {

// Returns the time elapsed since start in milliseconds.
double msSince(Clock::time_point start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }

// Returns 0 for no values; otherwise it sorts a copy and picks index p times the count, capped at
// the last element, so p 0.95 of 200 values gives index 190.
double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<size_t>(p * static_cast<double>(values.size())))];
}

// Results of one load run: successful calls per second, the median and 95th percentile latency
// over all calls, and the number of failed calls.
struct Load {
    double perSecond = 0;
    double medianMs = 0;
    double p95Ms = 0;
    long failures = 0;
};

// Runs `call` from `clients` threads for `seconds`; each call answers whether it succeeded.
Load runLoad(int clients, int seconds, const std::function<std::function<bool()>(int)>& makeCaller) {
    // makeCaller runs once inside each worker thread, so each worker builds its own client and
    // state. Latencies include failed calls, while the rate counts only successes.
    std::atomic<long> done{0}, failures{0};
    std::vector<std::vector<double>> latencies(static_cast<size_t>(clients));
    std::vector<std::thread> workers;
    auto until = Clock::now() + std::chrono::seconds(seconds);
    auto started = Clock::now();
    for (int c = 0; c < clients; ++c) {
        // Each thread writes only its own latency vector, so no lock is needed; the deadline is
        // checked before each call, so the last call can end after it.
        workers.emplace_back([&, c] {
            auto call = makeCaller(c);
            while (Clock::now() < until) {
                auto start = Clock::now();
                bool ok = call();
                latencies[static_cast<size_t>(c)].push_back(msSince(start));
                if (ok) ++done;
                else ++failures;
            }
        });
    }
    for (auto& w : workers) w.join();
    // The span runs from before the threads start to the last join, and requests per second are
    // counted over that span.
    double elapsed = msSince(started) / 1000.0;
    std::vector<double> all;
    for (auto& l : latencies) all.insert(all.end(), l.begin(), l.end());
    return {static_cast<double>(done) / elapsed, percentile(all, 0.5), percentile(all, 0.95), failures.load()};
}

// The median of `runs` sequential timings of `work`.
double floorMs(int runs, const std::function<bool()>& work) {
    // A failed run returns -1 at once, and the report prints that -1 as the floor.
    std::vector<double> ms;
    for (int i = 0; i < runs; ++i) {
        auto start = Clock::now();
        if (!work()) return -1;
        ms.push_back(msSince(start));
    }
    return percentile(ms, 0.5);
}

// Keep-alive reuses one connection and TCP_NODELAY sends small requests without delay, so
// connection setup does not dominate the timings.
httplib::Client makeClient(int port) {
    httplib::Client client("127.0.0.1", port);
    client.set_keep_alive(true);
    client.set_tcp_nodelay(true);
    return client;
}

} // namespace

int main(int argc, char** argv) {
    int rows = 100000, seconds = 5, clients = 4, threads = 8;
    // Flags are read in pairs; an unknown flag is skipped, and atoi gives 0 for a value that is
    // not a number.
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string flag = argv[i];
        int value = std::atoi(argv[i + 1]);
        if (flag == "--rows") rows = value;
        else if (flag == "--seconds") seconds = value;
        else if (flag == "--clients") clients = value;
        else if (flag == "--threads") threads = value;
    }
    if (!initCrypto()) return 1;
    auto dir = std::filesystem::temp_directory_path() / ("quorvel-rest-bench-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    BackendSettings settings;
    settings.listenPort = 0;
    settings.dataDir = dir.string();
    settings.databaseUrl = "sqlite:" + (dir / "quorvel.db").string();
    settings.threads = threads;
    BackendServer server;
    auto port = server.start(settings);
    if (!port) {
        std::fprintf(stderr, "cannot start: %s\n", port.error().message.c_str());
        return 1;
    }
    std::thread serving([&] { server.run(); });
    // The database is used directly for seeding and for the floor timings while the server is
    // running.
    Database& db = *server.services().db;
    std::string key = server.services().anonKey;

    auto api = makeClient(*port);
    httplib::Headers anon = {{"apikey", key}};
    auto signup = api.Post("/auth/v1/signup", anon, json{{"email", "bench@example.com"}, {"password", "bench password"}}.dump(),
                           "application/json");
    if (!signup || signup->status != 200) return 1;
    // The sign-up reply carries the user id and the access token; the token goes into the user
    // headers, and both profile headers are set to quorvel.
    json session = json::parse(signup->body);
    std::string userId = session["user"]["id"];
    httplib::Headers user = {{"apikey", key},
                             {"Authorization", "Bearer " + session["access_token"].get<std::string>()},
                             {"Accept-Profile", "quorvel"},
                             {"Content-Profile", "quorvel"}};

    // Seed: `rows` certificates, one in ten the bench user's, the rest spread over 500 other users.
    auto seedStart = Clock::now();
    // All seed rows go into one transaction, so a failed insert undoes the whole seed and the run
    // exits with 1.
    auto seeded = db.transaction<bool>([&](Connection& c) -> quorvel::Result<bool> {
        for (int i = 0; i < rows; ++i) {
            // Every tenth row (i = 0, 10, 20 and so on) belongs to the bench user, so 100 000 rows
            // give that user 10 000, far more than the 50 read; the other rows go to user-0
            // through user-499 by i modulo 500.
            std::string owner = i % 10 == 0 ? userId : fmt::format("user-{}", i % 500);
            // created_at advances by one minute per row from a fixed base, so every row has a
            // distinct creation time to order by.
            std::string created = isoTime(1700000000000LL + static_cast<std::int64_t>(i) * 60000);
            auto r = c.query("INSERT INTO certificates (id, type_code, type_name, issued_by_uid, issued_by_name, issue_date, "
                             "expiry_date, form_data, photos, created_at, updated_at) VALUES ($1, 'GS-01', 'Gas Safety', "
                             "$2, 'Engineer', '2026-01-01', '2027-01-01', $3, '[]', $4, $4)",
                             {randomUuid(), owner, json{{"applianceCount", i % 5}, {"notes", "routine"}}.dump(), created});
            if (!r) return r.error();
        }
        return true;
    });
    if (!seeded) {
        std::fprintf(stderr, "seeding failed: %s\n", seeded.error().message.c_str());
        return 1;
    }
    double seedSeconds = msSince(seedStart) / 1000;

    // 1. List read.
    std::string listPath = "/rest/v1/certificates?select=*&issued_by_uid=eq." + userId + "&order=created_at.desc&limit=50";
    // One connection is held for all the direct floors and is released with reset before the
    // server stops.
    auto lease = db.connect();
    if (!lease) return 1;
    Connection& direct = **lease;
    // Each floor run must return exactly 50 rows, so a wrong result gives -1 instead of a time.
    double listFloor = floorMs(200, [&] {
        auto r = direct.query("SELECT * FROM certificates WHERE issued_by_uid = $1 ORDER BY created_at DESC LIMIT 50",
                              {userId});
        return r.ok() && r->rows.size() == 50;
    });
    // The statement the REST layer sends for that read: the caller's access rule joined to the filter.
    double listRuleFloor = floorMs(200, [&] {
        auto r = direct.query("SELECT * FROM certificates t WHERE ((t.issued_by_uid = $1) OR (t.property_id IN "
                              "(SELECT property_id FROM property_members WHERE user_id = $1))) AND (t.issued_by_uid = $1) "
                              "ORDER BY t.created_at DESC, t.rowid DESC LIMIT 50",
                              {userId});
        return r.ok() && r->rows.size() == 50;
    });
    // A successful read needs status 200 and a body over 1000 bytes, a cheap check that rows came
    // back.
    Load list = runLoad(clients, seconds, [&](int) {
        auto client = std::make_shared<httplib::Client>(makeClient(*port));
        return [client, &listPath, &user] {
            auto r = client->Get(listPath.c_str(), user);
            return r && r->status == 200 && r->body.size() > 1000;
        };
    });

    // 2. Insert of one row (returning nothing), against a direct INSERT.
    int directInserts = 0;
    // directInserts numbers the names so that each direct insert gets a different one.
    double insertFloor = floorMs(200, [&] {
        auto r = direct.query("INSERT INTO clients (id, created_by_uid, name, created_at, updated_at) VALUES ($1, $2, $3, $4, $4)",
                              {randomUuid(), userId, fmt::format("Direct {}", directInserts++), isoTime(nowMillis())});
        return r.ok();
    });
    // Each caller keeps its client and counter in shared pointers, because the returned lambda
    // outlives makeCaller; names join the worker number and the count, as in Client 2-17.
    Load insert = runLoad(clients, seconds, [&](int c) {
        auto client = std::make_shared<httplib::Client>(makeClient(*port));
        auto counter = std::make_shared<int>(0);
        return [client, counter, c, &user, &userId] {
            json row = {{"created_by_uid", userId}, {"name", fmt::format("Client {}-{}", c, (*counter)++)},
                        {"email", "client@example.com"}};
            auto r = client->Post("/rest/v1/clients", user, row.dump(), "application/json");
            return r && r->status == 201;
        };
    });

    // 3. Signed download of 1 MB, against reading the same file from disk.
    std::string path = "certificates/" + userId + "/1700000000000_report.pdf";
    std::string megabyte(1 << 20, '\0');
    // Fills the megabyte with a repeating byte pattern instead of zeros.
    for (size_t i = 0; i < megabyte.size(); ++i) megabyte[i] = static_cast<char>((i * 7919) & 0xff);
    auto uploaded = api.Post(("/storage/v1/object/quorvel/" + path).c_str(), user, megabyte, "application/pdf");
    // Both the upload and the signing must succeed, or the run exits with 1.
    if (!uploaded || uploaded->status != 200) return 1;
    auto signedUrl = api.Post(("/storage/v1/object/sign/quorvel/" + path).c_str(), user, R"({"expiresIn":3600})",
                              "application/json");
    if (!signedUrl || signedUrl->status != 200) return 1;
    // The signedURL in the reply is taken as relative to the storage prefix, so /storage/v1 is put
    // in front of it.
    std::string downloadPath = "/storage/v1" + json::parse(signedUrl->body)["signedURL"].get<std::string>();
    // The floor reads the uploaded file from the storage folder inside the data folder, at the
    // same object path.
    std::string file = (dir / "storage" / "quorvel" / path).string();
    double downloadFloor = floorMs(200, [&] {
        std::ifstream in(file, std::ios::binary);
        std::stringstream bytes;
        bytes << in.rdbuf();
        return bytes.str().size() == megabyte.size();
    });
    Load download = runLoad(clients, seconds, [&](int) {
        auto client = std::make_shared<httplib::Client>(makeClient(*port));
        // The download sends no headers, so the signed path alone has to grant access.
        return [client, &downloadPath, &megabyte] {
            auto r = client->Get(downloadPath.c_str());
            return r && r->status == 200 && r->body.size() == megabyte.size();
        };
    });

    // The held connection is released before the server is stopped.
    lease->reset();
    server.stop();
    serving.join();
    std::filesystem::remove_all(dir);

    std::printf("machine: %u hardware threads; server threads %d; %d clients for %d s each\n",
                std::thread::hardware_concurrency(), threads, clients, seconds);
    std::printf("seeded %d certificates in %.1f s\n", rows, seedSeconds);
    // Prints each load beside its direct floor; a floor of -1 means the direct work failed.
    auto report = [](const char* what, const Load& l, double floor) {
        std::printf("%-44s %7.0f req/s  median %6.2f ms  p95 %6.2f ms  failures %ld  | direct floor %.3f ms\n", what,
                    l.perSecond, l.medianMs, l.p95Ms, l.failures, floor);
    };
    report("list read: 50 of 100000, filtered, ordered", list, listFloor);
    std::printf("%-44s the same statement with the access rule: %.3f ms\n", "", listRuleFloor);
    report("insert: one row", insert, insertFloor);
    report("signed download: 1 MB", download, downloadFloor);
    // Exits with 0 only when none of the three loads had a failed call.
    return list.failures + insert.failures + download.failures == 0 ? 0 : 1;
}
