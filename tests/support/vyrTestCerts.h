#pragma once
// The test CA and certificates made at build time by make-test-certs.sh (see the list there).
// VYR_TEST_CERT_DIR is set by the vyr_test_support target for everything that links it.
#include <string>

#ifndef VYR_TEST_CERT_DIR
#error "VYR_TEST_CERT_DIR is not set: link vyr_test_support"
#endif

namespace vyrtest {

enum class TTestCert {
  tcServer,      // localhost, 127.0.0.1 and ::1, signed by the test CA
  tcWrongHost,   // signed by the test CA, for other.invalid only
  tcSelfSigned,  // localhost, but self-signed: no test root vouches for it
  tcClient,      // a client certificate signed by the test CA
};

inline constexpr const char* cTestKeyPassword = "vyr-test-pass";  // of ClientEncryptedKeyFile()

inline std::string TestCertDir() { return VYR_TEST_CERT_DIR; }
inline std::string CaFile() { return TestCertDir() + "/ca.crt"; }

inline std::string CertBaseName(TTestCert aCert) {
  switch (aCert) {
    case TTestCert::tcServer: return "server";
    case TTestCert::tcWrongHost: return "wronghost";
    case TTestCert::tcSelfSigned: return "selfsigned";
    case TTestCert::tcClient: return "client";
  }
  return "server";
}
inline std::string CertFile(TTestCert aCert) { return TestCertDir() + "/" + CertBaseName(aCert) + ".crt"; }
inline std::string KeyFile(TTestCert aCert) { return TestCertDir() + "/" + CertBaseName(aCert) + ".key"; }
// client.key encrypted with cTestKeyPassword, for the private-key password callback.
inline std::string ClientEncryptedKeyFile() { return TestCertDir() + "/client-encrypted.key"; }

}  // namespace vyrtest
