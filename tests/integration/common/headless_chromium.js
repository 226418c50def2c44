// Debian's Chromium, headless, as the tests and benchmarks drive it: no background traffic off
// the machine, autoplay allowed, and local addresses in ICE candidates (not mDNS names).
// playwright-core is the one tests/package-lock.json pins, installed into tests/node_modules by
// scripts/install-deps (npm ci); taken from there by its path, never from elsewhere.
const path = require('path');
const { chromium } = require(path.join(__dirname, '..', '..', 'node_modules', 'playwright-core'));

function launchHeadlessChromium() {
  return chromium.launch({
    executablePath: '/usr/bin/chromium',
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
           '--disable-background-networking', '--disable-component-update', '--disable-sync',
           '--autoplay-policy=no-user-gesture-required', '--disable-features=WebRtcHideLocalIpsWithMdns'],
  });
}

module.exports = { launchHeadlessChromium };
