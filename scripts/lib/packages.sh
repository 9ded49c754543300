# shellcheck shell=bash
# ensure_packages PKG...: installs the Debian packages that are not installed yet.
ensure_packages() {
  local missing=() pkg
  for pkg in "$@"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "installing: ${missing[*]}"
  if [ -z "${VARN_APT_UPDATED:-}" ]; then
    apt-get update -qq
    export VARN_APT_UPDATED=1
  fi
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
}

# ensure_architecture ARCH: lets dpkg install packages of ARCH (wine32:i386);
# the next ensure_packages reads the package lists again to see them.
ensure_architecture() {
  dpkg --print-foreign-architectures | grep -qx "$1" && return 0
  echo "adding the $1 architecture"
  dpkg --add-architecture "$1"
  unset VARN_APT_UPDATED
}

# What configuring and building the tree needs: scripts/demo and
# scripts/run-tests both start from it.
# VarnLine's results store builds on the SQLite and PostgreSQL client libraries.
# shellcheck disable=SC2034  # used by the scripts that source this file
varn_build_packages=(cmake make g++ libgtest-dev libgmock-dev nlohmann-json3-dev python3 libsqlite3-dev libpq-dev)
# The store's tests: the PostgreSQL server they start a private cluster of,
# and the sqlite3 shell for looking into a test's file.
# shellcheck disable=SC2034
varn_store_test_packages=(postgresql-15 sqlite3)
# The dashboard (VarnLine serve): its web server library and Chart.js, and
# the headless Chromium, its WebDriver and Selenium its browser tests run in.
# shellcheck disable=SC2034
varn_dashboard_packages=(libcpp-httplib-dev pkg-config libjs-chart.js chromium chromium-driver python3-selenium)
