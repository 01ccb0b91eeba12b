#!/usr/bin/env bash
# Checks that every test ctest knows runs with the proxy variables that keep
# it on this machine (see tests/CMakeLists.txt): a test added with plain
# add_test or gtest_discover_tests instead of tonvale_add_test or
# tonvale_discover_tests is named here.
#
#   offline_check.sh CTEST BUILD_DIR
set -uo pipefail

if [[ $# -ne 2 ]]; then
    echo "usage: offline_check.sh CTEST BUILD_DIR" >&2
    exit 2
fi
ctest=$1
build=$2

listing=$("$ctest" --test-dir "$build" --show-only=json-v1) || {
    echo "offline: ctest could not list the tests" >&2
    exit 1
}
python3 -c '
import json, sys
wanted = {
    "ALL_PROXY=set:http://127.0.0.1:9", "all_proxy=set:http://127.0.0.1:9",
    "http_proxy=set:http://127.0.0.1:9", "HTTPS_PROXY=set:http://127.0.0.1:9",
    "https_proxy=set:http://127.0.0.1:9",
    "NO_PROXY=set:127.0.0.1,localhost", "no_proxy=set:127.0.0.1,localhost",
}
tests = json.load(sys.stdin)["tests"]
faults = 0
for test in tests:
    have = set()
    for prop in test.get("properties", []):
        if prop["name"] == "ENVIRONMENT_MODIFICATION":
            have.update(prop["value"])
    missing = wanted - have
    if missing:
        print("offline: %s runs without %s" % (test["name"], ", ".join(sorted(missing))),
              file=sys.stderr)
        faults += 1
if not tests:
    print("offline: ctest lists no tests", file=sys.stderr)
    sys.exit(1)
if faults:
    print("offline: %d of %d tests could reach another host" % (faults, len(tests)), file=sys.stderr)
    sys.exit(1)
print("offline: all %d tests run with the proxy pointing at 127.0.0.1:9" % len(tests))
' <<<"$listing"
