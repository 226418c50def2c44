// Debian's Chromium, headless, as the tests and benchmarks drive it: no background traffic off
// the machine, autoplay allowed, and local addresses in ICE candidates (not mDNS names).
// Needs playwright-core on NODE_PATH.
const { chromium } = require('playwright-core');

function launchHeadlessChromium() {
  return chromium.launch({
    executablePath: '/usr/bin/chromium',
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
           '--disable-background-networking', '--disable-component-update', '--disable-sync',
           '--autoplay-policy=no-user-gesture-required', '--disable-features=WebRtcHideLocalIpsWithMdns'],
  });
}

module.exports = { launchHeadlessChromium };
