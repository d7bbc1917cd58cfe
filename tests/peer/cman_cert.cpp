/*
 * Makes a throwaway self-signed certificate and key for the simulated camera's TLS server. OpenSSL
 * generates a P-256 key and an X509 certificate signed with that key. Both are written as PEM into
 * memory BIOs, and Qt parses that text into the caller's QSslCertificate and QSslKey.
 */
#include "tests/peer/cman_cert.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <memory>

namespace peer {

namespace {

// Copies the bytes the memory BIO holds into a QByteArray, since data points into the BIO's own
// buffer, which goes away when the BIO is freed.
QByteArray BioText(BIO* bio) {
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio, &data);
  return QByteArray(data, int(size));
}

}  // namespace

bool MakeSelfSignedCertificate(QSslCertificate& certificate, QSslKey& key) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(EVP_EC_gen("P-256"), EVP_PKEY_free);
  if (!pkey) return false;
  std::unique_ptr<X509, decltype(&X509_free)> x509(X509_new(), X509_free);
  if (!x509) return false;
  // Version value 2 makes an X509 v3 certificate. It is valid from one hour before now until 24
  // hours after.
  X509_set_version(x509.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(x509.get()), 1);
  X509_gmtime_adj(X509_getm_notBefore(x509.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(x509.get()), 24L * 3600);
  X509_set_pubkey(x509.get(), pkey.get());
  X509_NAME* subject = X509_get_subject_name(x509.get());
  X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("zuno-peer"), -1,
                             -1, 0);
  // The issuer is the subject itself, which makes the certificate self-signed.
  X509_set_issuer_name(x509.get(), subject);
  if (X509_sign(x509.get(), pkey.get(), EVP_sha256()) <= 0) return false;

  std::unique_ptr<BIO, decltype(&BIO_free)> cert_bio(BIO_new(BIO_s_mem()), BIO_free);
  std::unique_ptr<BIO, decltype(&BIO_free)> key_bio(BIO_new(BIO_s_mem()), BIO_free);
  if (!cert_bio || !key_bio) return false;
  if (!PEM_write_bio_X509(cert_bio.get(), x509.get())) return false;
  if (!PEM_write_bio_PrivateKey(key_bio.get(), pkey.get(), nullptr, nullptr, 0, nullptr, nullptr)) return false;
  certificate = QSslCertificate(BioText(cert_bio.get()), QSsl::Pem);
  key = QSslKey(BioText(key_bio.get()), QSsl::Ec, QSsl::Pem);
  // Reports failure if Qt cannot parse either PEM text, even when OpenSSL succeeded.
  return !certificate.isNull() && !key.isNull();
}

}  // namespace peer
