#!/usr/bin/env bash
# Every C++ file of the tree as the repo's .clang-format lays it out.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run --Werror
