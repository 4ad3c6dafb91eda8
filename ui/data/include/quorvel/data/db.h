#pragma once
// The data access module: the one place where screens and background work read and write the backend's
// tables, procedures and file buckets. Flat operations, each one backend call or a short fixed
// sequence, holding no state and no cache; thread-safe as the backend client is.
//
// Conventions of every operation:
// - Results are the records of quorvel/core/records.h made by their row mappers; an id result is the
//   text id of the new row. Reads of one row by id answer nullopt when there is none.
// - A backend error comes back unchanged (message and code, "23505" on a unique clash); transport
//   failures keep the bridge's codes ("network_error" when the backend cannot be reached, "timeout",
//   "cancelled"). Nothing is queued for later. Operations that swallow errors say so.
// - Writes send an optional field only when it is present (some only when non-empty, as each says); a
//   present empty text is written as an empty text. Date-only columns are written as YYYY-MM-DD of
//   the UTC form, date-times as ISO-8601; "now" is this machine's clock.
// - Merged reads (certificates, properties, clients, jobs, quotes, invoices): without an organisation
//   one query, whose error is returned. With one, the user's own rows and the organisation's rows are
//   asked for at the same time; a half that fails contributes nothing; own rows come first, then the
//   organisation's rows whose ids are not among them; the list is stably sorted (newest `createdAt`
//   first; clients by name), so own rows stay ahead on equal keys. Only when both halves fail because
//   the backend could not be reached at all is that network error returned, so that an unreachable
//   backend never reads as an empty list.

#include "quorvel/data/db-certificates.h"
#include "quorvel/data/db-organisations.h"
#include "quorvel/data/db-profiles.h"
#include "quorvel/data/db-work.h"
