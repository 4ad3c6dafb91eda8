#pragma once
// JSON Web Tokens signed with HMAC-SHA256 (RFC 7519). Only HS256 is accepted when checking: tokens naming
// "none" or any other algorithm are refused, as are bad signatures and expired tokens.

#include "quorvel/result.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <string>
#include <string_view>

namespace quorvel::backend {

class TokenSigner {
  public:
    explicit TokenSigner(std::string secret);

    std::string sign(const nlohmann::json& claims) const;
    // The claims of a token this signer issued, if its signature holds and `exp` lies after `now`.
    [[nodiscard]] Result<nlohmann::json> verify(std::string_view token, std::int64_t now) const;
    // The anonymous role's key: the same secret always gives the same token.
    std::string anonKey() const;
    const std::string& secret() const { return m_secret; }

  private:
    std::string m_secret;
};

} // namespace quorvel::backend
