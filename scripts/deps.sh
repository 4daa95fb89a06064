# Installs the Debian packages that building, testing and running need, when any is missing.
# Sourced by scripts/run, scripts/test and scripts/bench.
zds_install_packages() {
    local missing=()
    local pkg
    for pkg in "$@"; do
        if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
            missing+=("$pkg")
        fi
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "Installing: ${missing[*]}"
    local sudo=()
    [ "$(id -u)" -ne 0 ] && sudo=(sudo)
    "${sudo[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

ZDS_BUILD_PACKAGES=(cmake ninja-build g++ pkg-config qt6-base-dev qt6-base-dev-tools libgl-dev
                    nlohmann-json3-dev fonts-dejavu-core fonts-liberation)
ZDS_FUZZ_PACKAGES=(clang libclang-rt-14-dev)
# The format check: Debian 12's clang-format (version 14) is the one the tree is formatted with.
ZDS_CHECK_PACKAGES=(clang-format git)
