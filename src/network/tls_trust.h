#pragma once

#include <QString>
#include <expected>

namespace vellora {

// Names a PEM file whose certificates are trusted in addition to the system's roots: for
// self-hosted servers and the bundled reference server.
inline constexpr char caBundleVariable[] = "VELLORA_CA_BUNDLE";

// Reads VELLORA_CA_BUNDLE, when set, and trusts its certificates for every TLS connection
// of the process. Call once at start-up, before the first request. An unreadable file or
// one without certificates is an error the caller should not run past.
std::expected<void, QString> configureTrustFromEnvironment();

// Trusts the certificates of a PEM file besides the system's roots. Returns how many were
// added.
std::expected<qsizetype, QString> trustAdditionalCertificates(const QString &pemPath);

} // namespace vellora
