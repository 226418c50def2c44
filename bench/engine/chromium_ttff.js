// Time to first frame in headless Chromium playing the live-view player page: RUNS page loads one
// after another in one browser; for each, the time from the player's POST of its offer to the
// first video frame the page presents (requestVideoFrameCallback) and to the first decoded frame
// (framesDecoded of the video's inbound-rtp stats, polled every 10 ms), and for reading them the time
// to the connected state and the PLIs sent before the first frame. Prints one JSON line.
//   node chromium_ttff.js PAGE_URL RUNS   (NODE_PATH holds playwright-core)
const { chromium } = require('playwright-core');

const [pageUrl, runs] = process.argv.slice(2);

// Runs in the page before its scripts: notes the POST, then watches the video element.
function watchFirstFrame() {
  window.__ttff = { post: null, frame: null, decoded: null, connected: null, plis: 0 };
  const plainFetch = window.fetch;
  window.fetch = function (url, options) {
    if (options && options.method === 'POST' && window.__ttff.post === null) window.__ttff.post = performance.now();
    return plainFetch.apply(this, arguments);
  };
  document.addEventListener('DOMContentLoaded', () => {
    const video = document.getElementById('rtc_media_player');
    if (video && video.requestVideoFrameCallback) {
      video.requestVideoFrameCallback(() => { window.__ttff.frame = performance.now(); });
    }
    const poll = setInterval(async () => {
      const pc = window.rillPlayer && window.rillPlayer.peer();
      if (!pc) return;
      if (pc.connectionState === 'connected' && window.__ttff.connected === null) window.__ttff.connected = performance.now();
      const report = await pc.getStats();
      report.forEach((s) => {
        if (s.type === 'inbound-rtp' && s.kind === 'video' && s.framesDecoded > 0 && window.__ttff.decoded === null) {
          window.__ttff.decoded = performance.now();
          window.__ttff.plis = s.pliCount || 0;
        }
      });
      if (window.__ttff.decoded !== null) clearInterval(poll);
    }, 10);
  });
}

(async () => {
  const browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
           '--disable-background-networking', '--disable-component-update', '--disable-sync',
           '--autoplay-policy=no-user-gesture-required', '--disable-features=WebRtcHideLocalIpsWithMdns'],
  });
  const frame = [];
  const decoded = [];
  const connected = [];
  const plis = [];
  try {
    for (let i = 0; i < Number(runs); i++) {
      const page = await browser.newPage();
      await page.addInitScript(watchFirstFrame);
      await page.goto(pageUrl);
      await page.waitForFunction(() => window.__ttff && window.__ttff.frame !== null && window.__ttff.decoded !== null,
                                 null, { timeout: 10000, polling: 20 }).catch(() => {});
      const t = await page.evaluate(() => window.__ttff);
      frame.push(t.post !== null && t.frame !== null ? t.frame - t.post : null);
      decoded.push(t.post !== null && t.decoded !== null ? t.decoded - t.post : null);
      connected.push(t.post !== null && t.connected !== null ? t.connected - t.post : null);
      plis.push(t.plis);
      await page.evaluate(() => window.rillPlayer && window.rillPlayer.stop()).catch(() => {});
      await page.close();
      await new Promise((r) => setTimeout(r, 500));
    }
  } finally {
    await browser.close();
  }
  console.log(JSON.stringify({ ttff_ms_frame: frame, ttff_ms_decoded: decoded, connected_ms: connected, plis_before_first_frame: plis }));
})().catch((e) => {
  console.log(JSON.stringify({ error: String(e) }));
  process.exit(1);
});
