#include "TlsFiles.h"

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <memory>

namespace vt58::ctl {

namespace {
template <typename T, void (*Free)(T*)> struct Deleter {
    void operator()(T* p) const { Free(p); }
};
using Bio = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;
using Cert = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using Key = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;

// An encrypted key is refused rather than asked for: a watch has nobody to ask.
int noPassword(char*, int, int, void*)
{
    return 0;
}

std::string dateOf(const ASN1_TIME* t)
{
    Bio out(BIO_new(BIO_s_mem()));
    if (!out || ASN1_TIME_print(out.get(), t) != 1)
        return "an earlier date";
    char* text = nullptr;
    const long n = BIO_get_mem_data(out.get(), &text);
    return std::string(text, static_cast<std::size_t>(n));
}

// The certificates of a PEM file, in order; the error when there is none or one is not whole.
std::optional<std::string> readCertificates(
    const char* option, const std::string& path, std::unique_ptr<X509, Deleter<X509, X509_free>>* first)
{
    Bio in(BIO_new_file(path.c_str(), "r"));
    if (!in)
        return std::string(option) + ": cannot read " + path;
    int count = 0;
    for (;;) {
        ERR_clear_error();
        Cert cert(PEM_read_bio_X509(in.get(), nullptr, noPassword, nullptr));
        if (!cert)
            break;
        if (X509_cmp_current_time(X509_get0_notAfter(cert.get())) < 0)
            return std::string(option) + ": the certificate in " + path + " expired on "
                + dateOf(X509_get0_notAfter(cert.get()));
        if (X509_cmp_current_time(X509_get0_notBefore(cert.get())) > 0)
            return std::string(option) + ": the certificate in " + path + " is not valid before "
                + dateOf(X509_get0_notBefore(cert.get()));
        if (count++ == 0 && first)
            *first = std::move(cert);
    }
    // The end of the file is the one reason to stop that is not an error.
    const unsigned long error = ERR_peek_last_error();
    const bool atEnd = ERR_GET_LIB(error) == ERR_LIB_PEM && ERR_GET_REASON(error) == PEM_R_NO_START_LINE;
    ERR_clear_error();
    if (count == 0)
        return std::string(option) + ": " + path + " holds no certificate in PEM form (-----BEGIN CERTIFICATE-----)";
    if (!atEnd && error != 0)
        return std::string(option) + ": " + path + " holds a certificate that is cut short or damaged";
    return std::nullopt;
}
} // namespace

std::optional<std::string> checkTlsFiles(const std::string& ca, const std::string& cert, const std::string& key)
{
    if (!ca.empty())
        if (auto error = readCertificates("--mqtt-ca", ca, nullptr))
            return error;
    if (cert.empty())
        return std::nullopt;
    Cert client;
    if (auto error = readCertificates("--mqtt-cert", cert, &client))
        return error;
    Bio file(BIO_new_file(key.c_str(), "r"));
    if (!file)
        return "--mqtt-key: cannot read " + key;
    std::string text;
    char chunk[4096];
    for (int n; (n = BIO_read(file.get(), chunk, sizeof chunk)) > 0;)
        text.append(chunk, static_cast<std::size_t>(n));
    OPENSSL_cleanse(chunk, sizeof chunk);
    const bool encrypted = text.find("-----BEGIN ENCRYPTED PRIVATE KEY-----") != std::string::npos
        || text.find("Proc-Type: 4,ENCRYPTED") != std::string::npos;
    Bio in(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
    ERR_clear_error();
    Key pkey(in ? PEM_read_bio_PrivateKey(in.get(), nullptr, noPassword, nullptr) : nullptr);
    ERR_clear_error();
    OPENSSL_cleanse(text.data(), text.size());
    if (encrypted)
        return "--mqtt-key: " + key + " is encrypted: give the key without its passphrase (openssl pkey -in " + key
            + " -out KEY)";
    if (!pkey)
        return "--mqtt-key: " + key + " holds no private key in PEM form (-----BEGIN PRIVATE KEY-----)";
    if (X509_check_private_key(client.get(), pkey.get()) != 1) {
        ERR_clear_error();
        return "--mqtt-key: " + key + " is not the key of the certificate in " + cert;
    }
    return std::nullopt;
}

} // namespace vt58::ctl
