#!/usr/bin/env bash
# Starts the real desktop window under Xvfb, lets it load pages through the private scheme, checks what
# they show, and keeps a screenshot of each for people to look at.
#   host-window-test.sh PATH/TO/quorvel [PATH/TO/quorvel-backend]
set -euo pipefail
exe=$1
backend_exe=${2:-}
artifacts=${QUORVEL_ARTIFACTS:-$(dirname "$exe")/test-artifacts}
mkdir -p "$artifacts"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

check_page() { # START_PATH NAME NODE-CHECK
    local start=$1 name=$2 check=$3
    local report="$work/$name.json"
    QUORVEL_DATA_DIR="$work/data" XDG_CACHE_HOME="$work/cache" QUORVEL_START_PATH="$start" \
        QUORVEL_REPORT_FILE="$report" WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1 WEBKIT_DISABLE_COMPOSITING_MODE=1 "$exe" >"$work/$name.log" 2>&1 &
    local pid=$!
    for _ in $(seq 1 600); do
        [ -s "$report" ] && break
        kill -0 "$pid" 2>/dev/null || { echo "quorvel exited early"; cat "$work/$name.log"; return 1; }
        sleep 0.1
    done
    [ -s "$report" ] || { echo "no page report for $start"; cat "$work/$name.log"; kill "$pid"; return 1; }
    rss=$(awk '/VmRSS/ {print $2}' /proc/$pid/status)
    children=$(ps -o rss= --ppid "$pid" | awk '{s+=$1} END {print s+0}')
    sleep 1
    import -window root "$artifacts/host-$name.png" 2>/dev/null || xwd -root -silent > "$artifacts/host-$name.xwd"
    kill "$pid"; wait "$pid" 2>/dev/null || true
    echo "page $start: $(cat "$report")"; cat "$work/$name.log"
    echo "resident memory: quorvel ${rss} KiB, web view processes ${children} KiB"
    node -e "const r = JSON.parse(require('fs').readFileSync('$report', 'utf8')); const p = r.page;
      if (!p) { console.error('no page in report', r); process.exit(1); }
      if (!p.url.startsWith('quorvel://app/')) { console.error('not loaded through the private scheme:', p.url); process.exit(1); }
      if (!p.cloakRemoved) { console.error('the page script did not run (cloak still there)'); process.exit(1); }
      if (!p.policy.includes(\"default-src 'self'\")) { console.error('no policy in the page'); process.exit(1); }
      $check"
}

# Signs up through the real window against a real backend: form posts and redirects through the private
# scheme, the session kept in the device's data folder.
check_sign_up() {
    [ -n "$backend_exe" ] || return 0
    "$backend_exe" --listen 127.0.0.1:0 --data "$work/backend" >"$work/backend.out" 2>"$work/backend.log" &
    local backend_pid=$!
    for _ in $(seq 1 100); do grep -q "listening on" "$work/backend.out" 2>/dev/null && break; sleep 0.1; done
    local backend_url
    backend_url=$(sed -n 's/^listening on //p' "$work/backend.out")
    local report="$work/sign-up.json"
    local script="if (location.pathname === '/signup' && !window.__sent) { window.__sent = 1;
      document.querySelector('[name=name]').value = 'Desk Top';
      document.querySelector('[name=email]').value = 'desk.top@example.com';
      document.querySelector('[name=password]').value = 'password123';
      document.getElementById('signup-form').submit(); }"
    QUORVEL_DATA_DIR="$work/device" XDG_CACHE_HOME="$work/cache" QUORVEL_START_PATH=/signup \
        QUORVEL_BACKEND_URL="$backend_url" QUORVEL_ANON_KEY_FILE="$work/backend/anon.key" \
        QUORVEL_REPORT_FILE="$report" QUORVEL_TEST_SCRIPT="$script" \
        WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1 WEBKIT_DISABLE_COMPOSITING_MODE=1 "$exe" >"$work/sign-up.log" 2>&1 &
    local pid=$!
    local ok=0
    for _ in $(seq 1 300); do
        if [ -s "$report" ] && grep -q "Welcome, Desk Top" "$report"; then ok=1; break; fi
        sleep 0.1
    done
    sleep 1
    import -window root "$artifacts/host-dashboard.png" 2>/dev/null || true
    kill "$pid" "$backend_pid" 2>/dev/null; wait "$pid" "$backend_pid" 2>/dev/null || true
    if [ "$ok" != 1 ]; then
        echo "sign-up through the window did not reach the dashboard"; cat "$report" 2>/dev/null; cat "$work/sign-up.log"
        return 1
    fi
    echo "signed up through the window: $(cut -c1-160 "$report")"
}

run_all() {
    check_page "/" landing "if (p.title !== 'Quorvel — Compliance Certificates for Tradesmen' || !p.text.includes('Sign in')) { console.error('landing page not shown', p); process.exit(1); }"
    check_page "/login" sign-in "if (p.title !== 'Sign In | Quorvel' || !p.text.includes('Sign in to your account') || !p.text.includes('Forgot password?')) { console.error('sign-in screen not shown', p); process.exit(1); }"
    check_page "/jobs" guarded "if (p.url !== 'quorvel://app/login' || p.title !== 'Sign In | Quorvel') { console.error('the guard did not send the window to sign-in', p.url, p.title); process.exit(1); }"
    check_page "/jobs/123/no/such/page" not-found "if (p.title !== 'Page Not Found | Quorvel' || !p.text.includes('Page not found') || !p.text.includes('Back to home')) { console.error('not-found page not shown', p); process.exit(1); }"
    check_sign_up
}

if [ -z "${QUORVEL_UNDER_XVFB:-}" ]; then
    # Run this script again inside a private X server.
    QUORVEL_UNDER_XVFB=1 QUORVEL_ARTIFACTS="$artifacts" xvfb-run -a -s "-screen 0 1280x800x24" "$0" "$exe" "$backend_exe"
    exit $?
fi
run_all
