#!/usr/bin/env bash
# The packer joins the page's style sheets and scripts into one document and
# refuses a page that would not work once joined.
#   embed_assets_test.sh EMBED_ASSETS
set -euo pipefail
packer=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

page() {  # page DIR: a small page source with two style sheets and two scripts
  mkdir -p "$1/styles" "$1/scripts"
  printf 'a { color: red; }\n' > "$1/styles/a.css"
  printf 'b { color: blue; }' > "$1/styles/b.css"
  printf "'use strict';\nconst one = 1;\n" > "$1/scripts/one.js"
  printf 'const two = one + 1;\n' > "$1/scripts/two.js"
  printf 'const three = URL.createObjectURL(new Blob([]));\n' > "$1/scripts/three.js"
  cat > "$1/index.html" <<'HTML'
<html><head>
<link rel="stylesheet" href="styles/a.css">
<link rel="stylesheet" href="styles/b.css">
</head><body><img src="app-icon.png">
  <script src="scripts/one.js"></script>
  <script src="scripts/two.js"></script>

  <script src="scripts/three.js"></script>
</body></html>
HTML
}

expect_refusal() {  # expect_refusal NAME TEXT: the packer fails naming TEXT
  local name=$1 text=$2 err
  if err=$("$packer" "$work/$name.cc" --page /index.html="$work/$name/index.html" 2>&1); then
    echo "FAIL $name: the packer accepted the page"; failures=$((failures + 1))
  elif [[ $err != *"$text"* ]]; then
    echo "FAIL $name: expected '$text' in: $err"; failures=$((failures + 1))
  else
    echo "ok   $name"
  fi
}

# Joined: one <style>, one script per run of script lines, in order.
page "$work/good"
"$packer" "$work/good.cc" --page /index.html="$work/good/index.html" --emit "$work/out"
expected='<html><head>
<style>
a { color: red; }
b { color: blue; }
</style>
</head><body><img src="app-icon.png">
  <script>
'"'"'use strict'"'"';
const one = 1;
const two = one + 1;
  </script>

  <script>
const three = URL.createObjectURL(new Blob([]));
  </script>
</body></html>'
if [ "$(cat "$work/out/index.html")" != "$expected" ]; then
  echo "FAIL joined document:"; cat "$work/out/index.html"; failures=$((failures + 1))
else
  echo "ok   joined document"
fi
if [ "$(cat "$work/out/script-2.js")" != "const three = URL.createObjectURL(new Blob([]));" ] || ! grep -q 'const two' "$work/out/script-1.js"; then
  echo "FAIL joined scripts"; failures=$((failures + 1))
else
  echo "ok   joined scripts"
fi

page "$work/missing"; rm "$work/missing/scripts/two.js"
expect_refusal missing "scripts/two.js, which cannot be read"

page "$work/endscript"; printf 'const s = "</SCRIPT>";\n' > "$work/endscript/scripts/two.js"
expect_refusal endscript "scripts/two.js holds </script"

page "$work/endstyle"; printf 'a::after { content: "</style>"; }\n' > "$work/endstyle/styles/b.css"
expect_refusal endstyle "styles/b.css holds </style"

page "$work/leftover"; sed -i 's|<img src="app-icon.png">|<img src="logo.png">|' "$work/leftover/index.html"
expect_refusal leftover "still refers to logo.png"

page "$work/cssurl"; printf 'a { background: url(bg.png); }\n' > "$work/cssurl/styles/a.css"
expect_refusal cssurl "still refers to bg.png"

page "$work/inline"; sed -i 's|<script src="scripts/three.js"></script>|<script src="scripts/three.js" defer></script>|' "$work/inline/index.html"
expect_refusal inline "still refers to scripts/three.js"

# The build's version fills every placeholder, in the markup and in the
# joined scripts; a page that shows the version is refused without one.
page "$work/version"
printf "const title = 'v@TAVIN_VERSION@';\n" > "$work/version/scripts/two.js"
sed -i 's|<img src="app-icon.png">|<img src="app-icon.png"><p>VERSION @TAVIN_VERSION@ / @TAVIN_VERSION@</p>|' "$work/version/index.html"
"$packer" "$work/version.cc" --page /index.html="$work/version/index.html" --emit "$work/version-out" --version 9.8.7
if ! grep -qF '<p>VERSION 9.8.7 / 9.8.7</p>' "$work/version-out/index.html" ||
   ! grep -qF "const title = 'v9.8.7';" "$work/version-out/index.html" ||
   ! grep -qF "const title = 'v9.8.7';" "$work/version-out/script-1.js" ||
   grep -qF '@TAVIN_VERSION@' "$work/version-out/index.html"; then
  echo "FAIL version filled in:"; cat "$work/version-out/index.html"; failures=$((failures + 1))
else
  echo "ok   version filled in"
fi
expect_refusal version "no --version was given"

[ "$failures" -eq 0 ]
