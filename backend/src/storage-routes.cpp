// /storage/v1: two file buckets under DIR/storage/<bucket>/<path>. "quorvel" is private (files leave it
// only through signed URLs); "public-assets" serves organisation logos to anyone. Who may write or sign
// a path follows the folders the application uses:
//   certificates/<user id>/...            the user (signing also for whoever may read a certificate
//                                          that names the file)
//   jobs/<job id>/...                     whoever may change (write) or read (sign) the job
//   organisations/<org id>/...            members of the organisation (public-assets)
// Administrators with a verified second factor reach every path.

#include "access.h"
#include "quorvel/backend/crypto.h"
#include "quorvel/backend/http-helpers.h"
#include "quorvel/backend/routes.h"
#include "quorvel/backend/services.h"
#include "storage-paths.h"

#include <fmt/format.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvel::backend {
namespace {

using nlohmann::json;

struct Bucket {
    const char* name;
    bool isPublic;
};
// Bucket names must also fit the [A-Za-z0-9_-]+ pattern the routes match, or no request can reach
// them.
constexpr Bucket kBuckets[] = {{"quorvel", false}, {"public-assets", true}};
// Ten years of 365 days, 315360000 seconds, caps expiresIn.
constexpr std::int64_t kMaxSignedSeconds = 10LL * 365 * 24 * 3600;

const Bucket* findBucket(const std::string& name) {
    for (const auto& b : kBuckets) {
        if (name == b.name) return &b;
    }
    return nullptr;
}

Error storageError(std::string message, std::string code, int status) { return makeError(std::move(message), std::move(code), status); }

Result<const Bucket*> bucketOf(const std::string& name) {
    const Bucket* b = findBucket(name);
    if (!b) return storageError("Bucket not found", "NoSuchBucket", 404);
    return b;
}

// Plain concatenation. The result stays under DIR/storage/<bucket> only because callers pass a
// path that checkStoragePath accepted: relative, with no "." or ".." segments.
std::string objectFile(const Services& s, const std::string& bucket, const std::string& path) {
    return s.settings.dataDir + "/storage/" + bucket + "/" + path;
}

// Whether the caller may reach a row of `table` with id `id` for `permission`.
Result<bool> reachesRow(Connection& c, const AccessContext& access, const char* table, const std::string& id,
                        unsigned permission) {
    // findTable is dereferenced unchecked, so table must name a table it knows. The permission's
    // row predicate is ANDed with the id match, and any returned row grants access. An unknown id
    // yields false rather than an error.
    const TableDef& def = *findTable(table);
    SqlParams params;
    std::string key = params.add(id);
    std::string predicate = rowPredicate(def, "t", permission, access, params);
    auto r = c.query(std::string("SELECT 1 FROM ") + table + " t WHERE t.id = " + key + " AND (" + predicate + ")",
                     params.values());
    if (!r) return r.error();
    return !r->rows.empty();
}

// May the caller create, replace or remove `path` in `bucket`?
Result<bool> mayWrite(Connection& c, const AccessContext& access, const Bucket& bucket, const std::string& path) {
    // Checks run in order: signed-out callers never write, and admins always do. In the public
    // bucket only organisation folders count, and only for members of that organisation. In the
    // private bucket a user writes only their own certificates/<id> folder, and a job folder needs
    // update access on the job row. Any other path, including organisations/... in the private
    // bucket, is refused.
    if (!access.signedIn()) return false;
    if (access.admin) return true;
    StoragePathOwner owner = storagePathOwner(path);
    if (bucket.isPublic) return owner.kind == StoragePathOwner::Organisation && access.inOrg(owner.id);
    if (owner.kind == StoragePathOwner::User) return owner.id == access.caller.userId;
    if (owner.kind == StoragePathOwner::Job) return reachesRow(c, access, "jobs", owner.id, kUpdate);
    return false;
}

// May the caller hand out a download URL for `path`?
Result<bool> maySign(Connection& c, const AccessContext& access, const Bucket& bucket, const std::string& path) {
    if (!access.signedIn()) return false;
    // Any signed-in caller may sign in the public bucket, whose files downloadPublic serves
    // without a caller anyway.
    if (access.admin || bucket.isPublic) return true;
    StoragePathOwner owner = storagePathOwner(path);
    if (owner.kind == StoragePathOwner::User && owner.id == access.caller.userId) return true;
    if (owner.kind == StoragePathOwner::Job) return reachesRow(c, access, "jobs", owner.id, kRead);
    if (owner.kind == StoragePathOwner::User) {
        // Someone else's certificate file or photo: allowed when a certificate the caller reads names it.
        const TableDef& def = *findTable("certificates");
        SqlParams params;
        // The one placeholder appears twice in the SQL, and named binding fills both with the
        // path. A certificate matches when its pdf_url equals the path, or when the path field of
        // any element of its photos JSON array does. Only certificates the caller may read count.
        std::string p = params.add(path);
        std::string predicate = rowPredicate(def, "t", kRead, access, params);
        auto r = c.query("SELECT 1 FROM certificates t WHERE (t.pdf_url = " + p +
                             " OR EXISTS (SELECT 1 FROM json_each(t.photos) WHERE json_extract(value, '$.path') = " + p +
                             ")) AND (" + predicate + ") LIMIT 1",
                         params.values());
        if (!r) return r.error();
        return !r->rows.empty();
    }
    return false;
}

// The signed message joins bucket, raw path and expiry with newlines, so a token made for one
// object or expiry does not verify for another. storageKey is the HMAC key, and the digest is
// base64url-encoded.
std::string signature(const Services& s, const std::string& bucket, const std::string& path, std::int64_t expires) {
    return base64UrlEncode(hmacSha256(s.storageKey, fmt::format("{}\n{}\n{}", bucket, path, expires)));
}

// Percent-encodes every byte except letters, digits, "-", "_", ".", "~" and "/", with upper-case
// hex. "a b.pdf" becomes "a%20b.pdf", and the two UTF-8 bytes of "é" become "%C3%A9".
std::string encodePath(const std::string& path) {
    std::string out;
    for (unsigned char ch : path) {
        if (std::isalnum(ch) || ch == '-' || ch == '_' || ch == '.' || ch == '~' || ch == '/') out += static_cast<char>(ch);
        else out += fmt::format("%{:02X}", ch);
    }
    return out;
}

std::string baseUrl(const Services& s, const httplib::Request& req) {
    if (!s.settings.publicUrl.empty()) return s.settings.publicUrl;
    std::string host = req.get_header_value("Host");
    return "http://" + (host.empty() ? s.settings.listenHost : host);
}

// Writes the bytes to a temporary file beside `target`, flushes it and renames it into place, so readers
// never see a partial file. Whether a path may be replaced is decided by its storage_objects row (unique
// per bucket and path, written in the same transaction), so a file left behind by a failed commit is
// simply replaced.
Result<void> placeFile(const std::string& target, const std::string& bytes) {
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(target).parent_path(), ec);
    // A folder of the path that is already a file (or a file that is already a folder) is a clash.
    if (ec == std::errc::not_a_directory || ec == std::errc::file_exists) {
        return storageError("The path clashes with an existing object", "Duplicate", 409);
    }
    if (ec) return storageError("Cannot store the file", "io_error", 500);
    if (std::filesystem::is_directory(target, ec)) {
        return storageError("The path clashes with an existing folder", "Duplicate", 409);
    }
    // The random suffix and O_EXCL give concurrent uploads of the same path separate temporary
    // files, created readable only by the owner (0600).
    std::string temporary = target + ".tmp-" + randomToken(9);
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return storageError("Cannot store the file", "io_error", 500);
    size_t written = 0;
    // Loops because write may store fewer bytes than asked. EINTR retries, while an error or a
    // zero-byte write leaves written short and fails the store.
    while (written < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        written += static_cast<size_t>(n);
    }
    // fsync runs before rename, so the name never points at bytes that have not reached the disk.
    // rename then replaces any existing file in one step. On any failure the temporary file is
    // removed.
    bool ok = written == bytes.size() && ::fsync(fd) == 0;
    ::close(fd);
    ok = ok && ::rename(temporary.c_str(), target.c_str()) == 0;
    if (!ok) {
        ::unlink(temporary.c_str());
        return storageError("Cannot store the file", "io_error", 500);
    }
    return {};
}

// A file that cannot be opened reads as a missing object (404). The whole file is loaded into
// memory.
Result<std::string> readFileBytes(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return storageError("Object not found", "NoSuchKey", 404);
    std::ostringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

// The storage_objects row decides whether an object exists and supplies its content type. The file
// is read only after the row is found, and a row whose file is missing still yields 404.
void sendObject(Services& s, httplib::Response& res, const std::string& bucket, const std::string& path) {
    auto lease = s.db->connect();
    if (!lease) return sendRestError(res, lease.error());
    auto row = (*lease)->query("SELECT content_type FROM storage_objects WHERE bucket = $1 AND path = $2", {bucket, path});
    if (!row) return sendRestError(res, row.error());
    if (row->rows.empty()) return sendRestError(res, storageError("Object not found", "NoSuchKey", 404));
    auto bytes = readFileBytes(objectFile(s, bucket, path));
    if (!bytes) return sendRestError(res, bytes.error());
    // Stored files are shown as what they are, never run as pages of this service's origin.
    res.set_header("X-Content-Type-Options", "nosniff");
    res.set_header("Content-Security-Policy", "sandbox");
    // Responses may be cached only by the client, for at most 60 seconds.
    res.set_header("Cache-Control", "private, max-age=60");
    res.status = 200;
    res.set_content(std::move(*bytes), row->rows[0].text("content_type"));
}

// Splits "/storage/v1/object/<verb>/<bucket>/<path>" matches into a checked bucket and path.
Result<std::pair<const Bucket*, std::string>> target(const std::string& bucketName, const std::string& path) {
    // The bucket is checked first, so an unknown bucket reports 404 even when the path is also
    // invalid.
    auto bucket = bucketOf(bucketName);
    if (!bucket) return bucket.error();
    if (auto ok = checkStoragePath(path); !ok) return ok.error();
    return std::pair<const Bucket*, std::string>{*bucket, path};
}

void upload(Services& s, const httplib::Request& req, httplib::Response& res, const Caller& caller) {
    auto where = target(req.matches[1], req.matches[2]);
    if (!where) return sendRestError(res, where.error());
    auto [bucket, path] = *where;
    // The body is already held in memory here; the limit decides only whether it is kept.
    if (req.body.size() > s.settings.storageMaxBytes) {
        return sendRestError(res, storageError("The object exceeded the maximum allowed size", "EntityTooLarge", 413));
    }
    std::string type = req.get_header_value("Content-Type");
    // An absent, multi-line or over-200-character Content-Type is stored as
    // application/octet-stream, because sendObject later sends this value back as the download's
    // content type.
    if (type.empty() || type.find_first_of("\r\n") != std::string::npos || type.size() > 200) {
        type = "application/octet-stream";
    }
    // The public bucket is written with overwrite (a logo path is replaced); the private one only when asked.
    bool upsert = req.get_header_value("x-upsert") == "true";
    std::string file = objectFile(s, bucket->name, path);
    auto stored = s.db->transaction<bool>([&](Connection& c) -> Result<bool> {
        auto access = loadAccessContext(c, caller);
        if (!access) return access.error();
        auto allowed = mayWrite(c, *access, *bucket, path);
        if (!allowed) return allowed.error();
        if (!*allowed) {
            return storageError("new row violates row-level security policy: you may not write " + path, "Unauthorized",
                                403);
        }
        // One timestamp fills both created_at and updated_at through the repeated $6. On conflict
        // the upsert changes only content_type, size and updated_at, so owner_id and created_at
        // keep their first values.
        std::string now = isoTime(nowMillis());
        auto row = upsert ? c.query("INSERT INTO storage_objects (bucket, path, content_type, size, owner_id, created_at, "
                                    "updated_at) VALUES ($1, $2, $3, $4, $5, $6, $6) ON CONFLICT (bucket, path) DO UPDATE "
                                    "SET content_type = excluded.content_type, size = excluded.size, updated_at = $6",
                                    {std::string(bucket->name), path, type, static_cast<std::int64_t>(req.body.size()),
                                     caller.userId, now})
                          : c.query("INSERT INTO storage_objects (bucket, path, content_type, size, owner_id, created_at, "
                                    "updated_at) VALUES ($1, $2, $3, $4, $5, $6, $6)",
                                    {std::string(bucket->name), path, type, static_cast<std::int64_t>(req.body.size()),
                                     caller.userId, now});
        if (!row) {
            // A unique clash on (bucket, path), code 23505, means the path already holds an
            // object.
            if (row.error().code == "23505") return storageError("The resource already exists", "Duplicate", 409);
            return row.error();
        }
        // The file goes into place last, inside the transaction: a refused file leaves no row behind.
        if (auto placed = placeFile(file, req.body); !placed) return placed.error();
        return true;
    });
    if (!stored) return sendRestError(res, stored.error());
    // Key is "<bucket>/<path>", for example "quorvel/jobs/7/a.pdf"; Id is the path alone.
    sendJson(res, 200, {{"Key", std::string(bucket->name) + "/" + path}, {"Id", path}});
}

void removeObjects(Services& s, const httplib::Request& req, httplib::Response& res, const Caller& caller) {
    auto bucket = bucketOf(req.matches[1]);
    if (!bucket) return sendRestError(res, bucket.error());
    auto body = readJsonObject(req);
    if (!body) return sendRestError(res, body.error());
    // Entries under prefixes are matched as exact paths, not as prefixes. Every entry is type- and
    // path-checked before the transaction, so one bad entry rejects the whole request with nothing
    // removed.
    auto prefixes = body->find("prefixes");
    if (prefixes == body->end() || !prefixes->is_array()) {
        return sendRestError(res, storageError("prefixes must be a list of paths", "InvalidRequest", 400));
    }
    std::vector<std::string> paths;
    for (const auto& p : *prefixes) {
        if (!p.is_string()) return sendRestError(res, storageError("prefixes must be a list of paths", "InvalidRequest", 400));
        if (auto ok = checkStoragePath(p.get<std::string>()); !ok) return sendRestError(res, ok.error());
        paths.push_back(p.get<std::string>());
    }
    auto removed = s.db->transaction<json>([&](Connection& c) -> Result<json> {
        auto access = loadAccessContext(c, caller);
        if (!access) return access.error();
        json out = json::array();
        for (const auto& path : paths) {
            auto allowed = mayWrite(c, *access, **bucket, path);
            if (!allowed) return allowed.error();
            if (!*allowed) continue; // what the caller may not remove stays, as if absent
            auto gone = c.query("DELETE FROM storage_objects WHERE bucket = $1 AND path = $2",
                                {std::string((*bucket)->name), path});
            if (!gone) return gone.error();
            // No row was deleted, so the path held no object, and it is left out of the result.
            // The file is unlinked only after its row is gone.
            if (gone->changes == 0) continue;
            ::unlink(objectFile(s, (*bucket)->name, path).c_str());
            // The response lists only objects actually removed, each with name and bucket_id.
            out.push_back({{"name", path}, {"bucket_id", (*bucket)->name}});
        }
        return out;
    });
    if (!removed) return sendRestError(res, removed.error());
    sendJson(res, 200, *removed);
}

void sign(Services& s, const httplib::Request& req, httplib::Response& res, const Caller& caller) {
    auto where = target(req.matches[1], req.matches[2]);
    if (!where) return sendRestError(res, where.error());
    auto [bucket, path] = *where;
    auto body = readJsonObject(req);
    if (!body) return sendRestError(res, body.error());
    // is_number_integer rejects fractions such as 1.5, and values below 1 or above
    // kMaxSignedSeconds are refused too.
    auto expiresIn = body->find("expiresIn");
    if (expiresIn == body->end() || !expiresIn->is_number_integer() || expiresIn->get<std::int64_t>() < 1 ||
        expiresIn->get<std::int64_t>() > kMaxSignedSeconds) {
        return sendRestError(res, storageError("expiresIn must be a whole number of seconds", "InvalidRequest", 400));
    }
    auto lease = s.db->connect();
    if (!lease) return sendRestError(res, lease.error());
    auto access = loadAccessContext(**lease, caller);
    if (!access) return sendRestError(res, access.error());
    // Permission and existence are both looked up before either is acted on, as reads on one
    // leased connection without a transaction.
    auto allowed = maySign(**lease, *access, *bucket, path);
    if (!allowed) return sendRestError(res, allowed.error());
    auto exists = (*lease)->query("SELECT 1 FROM storage_objects WHERE bucket = $1 AND path = $2",
                                  {std::string(bucket->name), path});
    if (!exists) return sendRestError(res, exists.error());
    // A path the caller may not see reads the same as a missing one.
    if (!*allowed || exists->rows.empty()) return sendRestError(res, storageError("Object not found", "NoSuchKey", 404));
    // expiresIn 3600 signed at time T gives expires T + 3600 and the token "<T+3600>.<signature>".
    // The signature covers the unencoded path, while the URL carries it percent-encoded.
    std::int64_t expires = nowSeconds() + expiresIn->get<std::int64_t>();
    std::string token = fmt::format("{}.{}", expires, signature(s, bucket->name, path, expires));
    std::string relative = "/object/sign/" + std::string(bucket->name) + "/" + encodePath(path) + "?token=" + token;
    // signedURL is relative to /storage/v1, while signedUrl is absolute and built from baseUrl.
    sendJson(res, 200, {{"signedURL", relative}, {"signedUrl", baseUrl(s, req) + "/storage/v1" + relative}});
}

void download(Services& s, const httplib::Request& req, httplib::Response& res) {
    auto where = target(req.matches[1], req.matches[2]);
    if (!where) return sendRestError(res, where.error());
    auto [bucket, path] = *where;
    std::string token = req.get_param_value("token");
    size_t dot = token.find('.');
    std::int64_t expires = 0;
    // The text before the first dot must be wholly consumed by stoll, so "12x.abc" fails. A
    // missing dot or an empty number fails before parsing, and a non-numeric or overflowing number
    // throws and is caught.
    bool ok = dot != std::string::npos && dot > 0;
    if (ok) {
        try {
            size_t used = 0;
            expires = std::stoll(token.substr(0, dot), &used);
            ok = used == dot;
        } catch (...) {
            ok = false;
        }
    }
    // When ok is false the comparison is skipped, so substr never runs without a dot. Expiry is
    // checked only after the signature matches, so any altered token reports InvalidSignature.
    if (!ok || !constantTimeEquals(token.substr(dot + 1), signature(s, bucket->name, path, expires))) {
        return sendRestError(res, storageError("Invalid signature", "InvalidSignature", 400));
    }
    // A URL is still accepted during the second equal to expires.
    if (expires < nowSeconds()) return sendRestError(res, storageError("The URL has expired", "ExpiredToken", 400));
    // No caller or permission check is made here; a valid signature is the whole authority, for
    // either bucket.
    sendObject(s, res, bucket->name, path);
}

void downloadPublic(Services& s, const httplib::Request& req, httplib::Response& res) {
    auto where = target(req.matches[1], req.matches[2]);
    if (!where) return sendRestError(res, where.error());
    auto [bucket, path] = *where;
    // A private bucket reached through the public route reads as missing, the same as an absent
    // object.
    if (!bucket->isPublic) return sendRestError(res, storageError("Object not found", "NoSuchKey", 404));
    sendObject(s, res, bucket->name, path);
}

} // namespace

void registerStorageRoutes(httplib::Server& server, Services& services) {
    // Group 1 is the bucket and group 2 the path, which may contain slashes or any other
    // character.
    const char* object = R"(/storage/v1/object/([A-Za-z0-9_-]+)/([\s\S]+))";
    const char* signPath = R"(/storage/v1/object/sign/([A-Za-z0-9_-]+)/([\s\S]+))";
    const char* publicPath = R"(/storage/v1/object/public/([A-Za-z0-9_-]+)/([\s\S]+))";
    // Downloads carry their authority in the URL (a signature, or a public bucket): no API key needed.
    server.Get(signPath, [&services](const httplib::Request& req, httplib::Response& res) { download(services, req, res); });
    server.Get(publicPath,
               [&services](const httplib::Request& req, httplib::Response& res) { downloadPublic(services, req, res); });
    // Registered before the upload POST, because httplib takes the first pattern that matches. The
    // upload pattern would also match /object/sign/... with "sign" as the bucket.
    server.Post(signPath, withCaller(services, ErrorShape::Rest,
                                     [&services](const httplib::Request& req, httplib::Response& res, const Caller& c) {
                                         sign(services, req, res, c);
                                     }));
    auto uploadRoute = withCaller(services, ErrorShape::Rest,
                                  [&services](const httplib::Request& req, httplib::Response& res, const Caller& c) {
                                      upload(services, req, res, c);
                                  });
    // POST and PUT both upload; whether an existing object is replaced depends only on x-upsert.
    server.Post(object, uploadRoute);
    server.Put(object, uploadRoute);
    // Deletion names only the bucket in the URL; the paths come in the JSON body.
    server.Delete(R"(/storage/v1/object/([A-Za-z0-9_-]+))",
                  withCaller(services, ErrorShape::Rest,
                             [&services](const httplib::Request& req, httplib::Response& res, const Caller& c) {
                                 removeObjects(services, req, res, c);
                             }));
}

} // namespace quorvel::backend
