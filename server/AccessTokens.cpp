/*
 * Issues and verifies HS256 JWTs under the key that AccessTokens holds. issue joins the fixed
 * header and the compact JSON payload, each in base64url, with a dot, then appends sign's
 * HMAC-SHA-256 of that text. verify splits a token at its two dots and demands the exact header
 * bytes. It recomputes and compares the signature before it decodes anything, then reads the
 * claims and refuses expired ones.
 */
#include "AccessTokens.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

namespace tovari::server {
namespace {

// Base64url without padding, as JWT segments use. issue, sign and verify all use these flags, so
// issued and checked text match byte for byte.
constexpr auto kBase64Url = QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals;

const QByteArray& encodedHeader()
{
    // Built once, on first use. verify compares a token's first segment with these bytes, so any
    // other header is refused, even equivalent JSON.
    static const QByteArray header = QByteArray(R"({"alg":"HS256","typ":"JWT"})").toBase64(kBase64Url);
    return header;
}

}  // namespace

QByteArray AccessTokens::sign(const QByteArray& signingInput) const
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // length receives the digest size, 32 bytes for SHA-256, so the returned signature is 43
    // base64url characters without padding.
    HMAC(EVP_sha256(), key_.constData(), static_cast<int>(key_.size()),
         reinterpret_cast<const unsigned char*>(signingInput.constData()), static_cast<std::size_t>(signingInput.size()),
         digest, &length);
    return QByteArray(reinterpret_cast<const char*>(digest), static_cast<qsizetype>(length)).toBase64(kBase64Url);
}

QByteArray AccessTokens::issue(const TokenClaims& claims) const
{
    const QJsonObject payload{{QStringLiteral("sub"), claims.userID},
                              {QStringLiteral("email"), claims.email},
                              {QStringLiteral("session_id"), claims.sessionID},
                              {QStringLiteral("role"), QStringLiteral("authenticated")},
                              {QStringLiteral("exp"), static_cast<qint64>(claims.expiresAt)}};
    // The signing input is "header.payload", both base64url. verify recomputes the signature over
    // exactly this text, everything before the last dot.
    const QByteArray signingInput =
        encodedHeader() + '.' + QJsonDocument(payload).toJson(QJsonDocument::Compact).toBase64(kBase64Url);
    return signingInput + '.' + sign(signingInput);
}

std::optional<TokenClaims> AccessTokens::verify(const QByteArray& token, std::int64_t now) const
{
    const qsizetype firstDot = token.indexOf('.');
    const qsizetype lastDot = token.lastIndexOf('.');
    // Demands exactly two dots. "a.b.c" passes with firstDot 1 and lastDot 3; "a.b" fails because
    // lastDot equals firstDot; "a.b.c.d" fails because the dot after the first is not the last.
    if (firstDot < 0 || lastDot <= firstDot || token.indexOf('.', firstDot + 1) != lastDot)
        return std::nullopt;
    // The one header we write: no other algorithm, no "none", no key hints.
    if (token.left(firstDot) != encodedHeader())
        return std::nullopt;
    const QByteArray signingInput = token.left(lastDot);
    const QByteArray expected = sign(signingInput);
    const QByteArray given = token.mid(lastDot + 1);
    // The sizes must match first, because CRYPTO_memcmp compares a fixed length; its time does not
    // depend on where the bytes differ.
    if (given.size() != expected.size() || CRYPTO_memcmp(given.constData(), expected.constData(),
                                                         static_cast<std::size_t>(expected.size())) != 0)
        return std::nullopt;
    // The payload is decoded only after the signature matched. AbortOnBase64DecodingErrors makes
    // malformed base64 fail here instead of being skipped.
    const auto decoded = QByteArray::fromBase64Encoding(token.mid(firstDot + 1, lastDot - firstDot - 1),
                                                        kBase64Url | QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    // Invalid or non-object JSON yields an empty object, which then fails the type checks below.
    const QJsonObject payload = QJsonDocument::fromJson(*decoded).object();
    const QJsonValue exp = payload.value(QStringLiteral("exp"));
    const QJsonValue sub = payload.value(QStringLiteral("sub"));
    const QJsonValue session = payload.value(QStringLiteral("session_id"));
    // exp must be a JSON number and sub and session_id strings. email is optional and becomes an
    // empty string when it is absent.
    if (!exp.isDouble() || !sub.isString() || !session.isString())
        return std::nullopt;
    TokenClaims claims{sub.toString(), payload.value(QStringLiteral("email")).toString(), session.toString(),
                       static_cast<std::int64_t>(exp.toDouble())};
    // An expiry equal to now already counts as expired.
    if (claims.expiresAt <= now)
        return std::nullopt;
    return claims;
}

}  // namespace tovari::server
