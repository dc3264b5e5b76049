# Sourced by run.sh and test.sh: installs the Debian packages given that are missing (quietly, idempotent).
ensure_packages() {
    local missing=()
    for pkg in "$@"; do
        dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    if [ "$(id -u)" -ne 0 ]; then
        echo "missing packages: ${missing[*]} (run as root to install them)" >&2
        return 1
    fi
    echo "installing: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq >/dev/null || return 1
    apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null || return 1
}

# qt6-base-dev brings the widgets, the test module and the platform plugins (offscreen, xcb); the
# window and its tests need a font to measure and draw text with.
BUILD_PACKAGES=(g++ cmake ninja-build pkg-config libcurl4-openssl-dev libssl-dev ca-certificates qt6-base-dev fonts-dejavu-core)
# dpkg-dev (dpkg-shlibdeps) and file let cpack work out the package's dependencies; lintian checks the package.
PACKAGE_PACKAGES=(dpkg-dev file lintian)
# clang and its runtime libraries build the fuzz targets (libFuzzer and the sanitizers). pyftpdlib's TLS
# handler needs python3-openssl; the SFTP server of the tests is paramiko's; the mail tests' certificates are
# made with the openssl command.
TEST_PACKAGES=(libgtest-dev python3 python3-pyftpdlib python3-openssl python3-cryptography python3-paramiko
               python3-aiosmtpd openssl clang libclang-rt-dev clang-format "${PACKAGE_PACKAGES[@]}")
# Only scripts/screenshot.sh: a virtual screen and a tray host to photograph the window in.
SCREENSHOT_PACKAGES=(xvfb xauth trayer python3)
