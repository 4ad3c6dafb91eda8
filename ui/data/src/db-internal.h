#pragma once
// Helpers shared by the data access sources. Private to the data layer.

#include <algorithm>
#include <future>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "quorvel/bridge/http-bridge.h"
#include "quorvel/core/row-mappers.h"
#include "quorvel/data/rest.h"

namespace quorvel::data::detail {

inline std::string nowIso() {
    return core::formatIsoDateTime(core::currentTime());
}

inline std::int64_t nowMillis() {
    return core::currentTime().time_since_epoch().count();
}

// Puts `value` under `column` when present.
template <class T> void putPresent(Json& row, const char* column, const std::optional<T>& value) {
    if (value) row[column] = *value;
}
inline void putPresentDate(Json& row, const char* column, const std::optional<core::TimePoint>& value) {
    if (value) row[column] = core::formatDateOnly(*value);
}
// Puts `value` under `column` when present and not empty.
inline void putNonEmpty(Json& row, const char* column, const std::optional<std::string>& value) {
    if (value && !value->empty()) row[column] = *value;
}
// The text, or JSON null when empty.
inline Json textOrNull(const std::string& value) {
    return value.empty() ? Json() : Json(value);
}

inline bool hasOrg(const std::optional<std::string>& orgId) {
    return orgId && !orgId->empty();
}

// The error of an unreachable backend (nothing was answered), as opposed to an answer that refused.
inline bool isTransportError(const Error& e) {
    return e.code == bridge::kNetworkError || e.code == bridge::kTimeout;
}

// Maps every object of a JSON array.
template <class Record, class Mapper> std::vector<Record> mapRows(const Json& rows, Mapper map) {
    std::vector<Record> out;
    if (!rows.is_array()) return out;
    out.reserve(rows.size());
    for (const auto& row : rows)
        out.push_back(map(row));
    return out;
}

template <class Record, class Mapper> Result<std::vector<Record>> mapResult(Result<Json> rows, Mapper map) {
    if (!rows) return rows.error();
    return mapRows<Record>(*rows, map);
}

template <class Record, class Mapper>
Result<std::optional<Record>> mapOne(Result<std::optional<Json>> row, Mapper map) {
    if (!row) return row.error();
    if (!*row) return std::optional<Record>{};
    return std::optional<Record>(map(**row));
}

// The `id` of the first row an insert answered.
inline Result<std::string> insertedId(Result<Json> rows) {
    if (!rows) return rows.error();
    const Json* row = rows->is_array() && !rows->empty() ? &(*rows)[0] : rows->is_object() ? &*rows : nullptr;
    if (!row || !row->contains("id") || !(*row)["id"].is_string())
        return makeError("The backend did not answer the new row's id", "invalid_response");
    return (*row)["id"].get<std::string>();
}

inline Result<void> done(const Result<Json>& r) {
    if (!r) return r.error();
    return {};
}

// Own rows, then organisation rows whose ids are not among them. Pure.
template <class Record> std::vector<Record> mergeOwnFirst(std::vector<Record> own, std::vector<Record> org) {
    std::unordered_set<std::string> ids;
    for (const auto& r : own)
        ids.insert(r.id);
    own.reserve(own.size() + org.size());
    for (auto& r : org)
        if (!ids.count(r.id)) own.push_back(std::move(r));
    return own;
}

template <class Record> void sortNewestFirst(std::vector<Record>& records) {
    std::stable_sort(records.begin(), records.end(),
                     [](const Record& a, const Record& b) { return a.createdAt > b.createdAt; });
}

// The merged own-plus-organisation read. `own` and `org` build the two queries; `arrange` orders the
// merged list. Without an organisation, the own query alone (its error returned, its order kept).
template <class Record, class Mapper, class OwnQuery, class OrgQuery, class Arrange>
Result<std::vector<Record>> mergedRead(const std::optional<std::string>& orgId, OwnQuery own, OrgQuery org,
                                       Mapper map, Arrange arrange) {
    if (!hasOrg(orgId)) return mapResult<Record>(own().many(), map);
    auto orgHalf = std::async(std::launch::async, [&] { return org().many(); });
    Result<Json> ownRows = own().many();
    Result<Json> orgRows = orgHalf.get();
    if (!ownRows && !orgRows && isTransportError(ownRows.error()) && isTransportError(orgRows.error()))
        return ownRows.error();
    std::vector<Record> ownRecords = ownRows ? mapRows<Record>(*ownRows, map) : std::vector<Record>{};
    std::vector<Record> orgRecords = orgRows ? mapRows<Record>(*orgRows, map) : std::vector<Record>{};
    auto merged = mergeOwnFirst(std::move(ownRecords), std::move(orgRecords));
    arrange(merged);
    return merged;
}

} // namespace quorvel::data::detail
