#pragma once
// Result<T>: the value of an operation, or the error that stopped it. Used at every module boundary
// where failure is expected (network, backend, bad input); exceptions are left for programming errors.

#include <cassert>
#include <string>
#include <utility>
#include <variant>

namespace quorvel {

// An error as the backend and the screens see it: a message for people and a short machine code
// ("23505", "invalid_credentials", "network_error", ...). `status` is the HTTP status when one applies.
struct Error {
    std::string message;
    std::string code;
    std::string details;
    std::string hint;
    int status = 0;
    // True for errors of the REST table interface: they arrive as plain records whose message is not
    // meant for people, so screens show their own fallback text instead.
    bool fromTable = false;
};

inline Error makeError(std::string message, std::string code = {}, int status = 0) {
    Error e;
    e.message = std::move(message);
    e.code = std::move(code);
    e.status = status;
    return e;
}

template <class T> class [[nodiscard]] Result {
  public:
    Result(T value) : m_state(std::in_place_index<0>, std::move(value)) {}
    Result(Error error) : m_state(std::in_place_index<1>, std::move(error)) {}

    bool ok() const { return m_state.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { assert(ok()); return std::get<0>(m_state); }
    const T& value() const& { assert(ok()); return std::get<0>(m_state); }
    T&& value() && { assert(ok()); return std::get<0>(std::move(m_state)); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }

    const Error& error() const { assert(!ok()); return std::get<1>(m_state); }

  private:
    std::variant<T, Error> m_state;
};

template <> class [[nodiscard]] Result<void> {
  public:
    Result() = default;
    Result(Error error) : m_error(std::move(error)), m_failed(true) {}

    bool ok() const { return !m_failed; }
    explicit operator bool() const { return ok(); }
    const Error& error() const { assert(m_failed); return m_error; }

  private:
    Error m_error;
    bool m_failed = false;
};

} // namespace quorvel
