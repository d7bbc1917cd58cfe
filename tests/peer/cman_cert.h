#pragma once
// A self-signed EC P-256 certificate made at run time for the simulated camera's TLS.
#include <QSslCertificate>
#include <QSslKey>

namespace peer {

// Returns false when OpenSSL could not make one.
bool MakeSelfSignedCertificate(QSslCertificate& certificate, QSslKey& key);

}  // namespace peer
