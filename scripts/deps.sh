# Sourced by scripts/run and scripts/test: installs the Debian packages that are missing.
# shellcheck shell=bash

TESSAVO_BUILD_PACKAGES=(
  cmake g++ make pkg-config
  qt6-base-dev qt6-image-formats-plugins qt6-translations-l10n
  librsvg2-dev libgif-dev libjpeg-dev libimagequant-dev libpng-dev libdeflate-dev libwebp-dev libtiff-dev libseccomp-dev
  libheif-dev libavif-dev libjxl-dev libexiv2-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  fonts-wqy-microhei fonts-noto-color-emoji
)
TESSAVO_TEST_PACKAGES=(xvfb xauth python3-pil libavif-bin locales icoutils icnsutils imagemagick
  librsvg2-bin libimage-exiftool-perl libheif-examples libjxl-tools)
TESSAVO_CHECK_PACKAGES=(clang-format git)
TESSAVO_PACKAGE_PACKAGES=(dpkg-dev fakeroot file lintian appstream desktop-file-utils groff man-db)

tessavo_install() {
  local missing=() pkg
  for pkg in "$@"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || missing+=("$pkg")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}"
  local sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get -o DPkg::Lock::Timeout=600 update
  DEBIAN_FRONTEND=noninteractive $sudo apt-get -o DPkg::Lock::Timeout=600 install -y --no-install-recommends "${missing[@]}"
}

# tessavo_build ROOT [CMAKE_ARGS...]
# With TESSAVO_PREFIX set, build/ is configured for that installation prefix (scripts/package
# sets /usr; CI sets it before the tests too, so that the package reuses their build).
tessavo_build() {
  local root=$1
  shift
  local prefix=()
  [ -n "${TESSAVO_PREFIX:-}" ] && prefix=(-DCMAKE_INSTALL_PREFIX="$TESSAVO_PREFIX")
  cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=Release "${prefix[@]}" "$@"
  cmake --build "$root/build" -j2
}
