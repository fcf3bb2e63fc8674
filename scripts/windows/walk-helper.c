/* What walk.sh needs from inside its Wine prefix, as a console program:
 *   walk-helper trust CERT.der   puts the certificate into the user's root store
 *   walk-helper credentials      lists the user's Credential Manager entries (names only)
 * Under Wine, Qt cannot trust an authority from memory (it hands Windows a PKCS#12 file
 * without a key, which Wine does not read), so the walk trusts the demo authority the
 * way a Windows user would, in the store. */
// windows.h first: the others need its types.
// clang-format off
#include <windows.h>
#include <wincred.h>
#include <wincrypt.h>
// clang-format on
#include <stdio.h>
#include <string.h>

static int trust(const char *path)
{
    FILE *file = fopen(path, "rb");
    if (!file) {
        fprintf(stderr, "walk-helper: cannot open %s\n", path);
        return 1;
    }
    BYTE der[16384];
    const size_t size = fread(der, 1, sizeof der, file);
    fclose(file);
    if (size == 0 || size == sizeof der) {
        fprintf(stderr, "walk-helper: %s is empty or too large for a certificate\n", path);
        return 1;
    }
    HCERTSTORE root
        = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"ROOT");
    if (!root) {
        fprintf(stderr, "walk-helper: cannot open the root store (%lu)\n", GetLastError());
        return 1;
    }
    const BOOL added = CertAddEncodedCertificateToStore(
        root, X509_ASN_ENCODING, der, (DWORD)size, CERT_STORE_ADD_REPLACE_EXISTING, NULL);
    if (!added)
        fprintf(
            stderr, "walk-helper: the root store refused the certificate (%lu)\n", GetLastError());
    CertCloseStore(root, 0);
    return added ? 0 : 1;
}

static int credentials(void)
{
    DWORD count = 0;
    PCREDENTIALW *entries = NULL;
    if (!CredEnumerateW(NULL, 0, &count, &entries)) {
        if (GetLastError() == ERROR_NOT_FOUND) {
            printf("no credentials\n");
            return 0;
        }
        fprintf(stderr, "walk-helper: cannot list credentials (%lu)\n", GetLastError());
        return 1;
    }
    for (DWORD i = 0; i < count; ++i)
        printf("credential: %ls (%lu bytes)\n", entries[i]->TargetName,
            entries[i]->CredentialBlobSize);
    CredFree(entries);
    return 0;
}

int main(int argc, char **argv)
{
    if (argc == 3 && strcmp(argv[1], "trust") == 0)
        return trust(argv[2]);
    if (argc == 2 && strcmp(argv[1], "credentials") == 0)
        return credentials();
    fprintf(stderr, "usage: walk-helper trust CERT.der | walk-helper credentials\n");
    return 2;
}
