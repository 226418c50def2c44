// Time to first frame in headless Chromium playing the live-view player page: RUNS page loads one
// after another in one browser; for each, the time from the player's POST of its offer to the
// first video frame the page presents (requestVideoFrameCallback), to the end of that frame's
// decoding (its receive time plus processing duration, from the same callback's metadata) and to the
// first decoded frame as the stats see it (framesDecoded of the video's inbound-rtp stats, polled every
// 10 ms, which lags under load), and for reading them the times
// to the answer (the station's share before any packet), to ICE connected, to connected (DTLS done)
// and to the first video packet, and the PLIs sent before the first frame. Prints one JSON line.
//   node chromium_ttff.js PAGE_URL RUNS   (playwright-core from tests/node_modules)
const path = require('path');
const { launchHeadlessChromium } = require(path.join(__dirname, '../../tests/integration/common/headless_chromium.js'));

const [pageUrl, runs] = process.argv.slice(2);

// Runs in the page before its scripts: notes the POST, then watches the video element.
function watchFirstFrame() {
  window.__ttff = { post: null, answer: null, frame: null, decoded: null, decodedByFrame: null, connected: null,
                    iceConnected: null, firstVideoPacket: null, plis: 0 };
  const plainFetch = window.fetch;
  window.fetch = function (url, options) {
    const posting = options && options.method === 'POST' && window.__ttff.post === null;
    if (posting) window.__ttff.post = performance.now();
    const reply = plainFetch.apply(this, arguments);
    if (posting) reply.then(() => { window.__ttff.answer = performance.now(); }, () => {});
    return reply;
  };
  document.addEventListener('DOMContentLoaded', () => {
    const video = document.getElementById('rtc_media_player');
    if (video && video.requestVideoFrameCallback) {
      video.requestVideoFrameCallback((now, meta) => {
        window.__ttff.frame = performance.now();
        // The frame's own times: its last packet's arrival plus the decoder's time on it.
        if (meta.receiveTime !== undefined && meta.processingDuration !== undefined) {
          window.__ttff.decodedByFrame = meta.receiveTime + meta.processingDuration * 1000;
        }
      });
    }
    const poll = setInterval(async () => {
      const pc = window.rillPlayer && window.rillPlayer.peer();
      if (!pc) return;
      if (pc.connectionState === 'connected' && window.__ttff.connected === null) window.__ttff.connected = performance.now();
      if (['connected', 'completed'].includes(pc.iceConnectionState) && window.__ttff.iceConnected === null) {
        window.__ttff.iceConnected = performance.now();
      }
      const report = await pc.getStats();
      report.forEach((s) => {
        const video = s.type === 'inbound-rtp' && s.kind === 'video';
        if (video && s.packetsReceived > 0 && window.__ttff.firstVideoPacket === null) {
          window.__ttff.firstVideoPacket = performance.now();
        }
        if (video && s.framesDecoded > 0 && window.__ttff.decoded === null) {
          window.__ttff.decoded = performance.now();
          window.__ttff.plis = s.pliCount || 0;
        }
      });
      if (window.__ttff.decoded !== null && window.__ttff.connected !== null) clearInterval(poll);
    }, 10);
  });
}

(async () => {
  const browser = await launchHeadlessChromium();
  const frame = [];
  const decoded = [];
  const decodedByFrame = [];
  const connected = [];
  const iceConnected = [];
  const answer = [];
  const firstVideoPacket = [];
  const plis = [];
  const pairs = [];
  try {
    for (let i = 0; i < Number(runs); i++) {
      const page = await browser.newPage();
      await page.addInitScript(watchFirstFrame);
      await page.goto(pageUrl);
      await page.waitForFunction(() => window.__ttff && window.__ttff.frame !== null && window.__ttff.decoded !== null,
                                 null, { timeout: 10000, polling: 20 }).catch(() => {});
      const t = await page.evaluate(() => window.__ttff);
      // The ICE checks behind the connection time: every candidate pair, with its candidates.
      pairs.push(await page.evaluate(async () => {
        const pc = window.rillPlayer && window.rillPlayer.peer();
        if (!pc) return [];
        const report = await pc.getStats();
        const byId = {};
        report.forEach((s) => { byId[s.id] = s; });
        const out = [];
        report.forEach((s) => {
          if (s.type !== 'candidate-pair') return;
          const l = byId[s.localCandidateId] || {};
          const r = byId[s.remoteCandidateId] || {};
          out.push({ local: l.protocol + ' ' + l.address + ':' + l.port, remote: r.protocol + ' ' + r.address + ':' + r.port,
                     state: s.state, nominated: s.nominated, requests: s.requestsSent, responses: s.responsesReceived,
                     requests_received: s.requestsReceived });
        });
        return out;
      }).catch(() => []));
      frame.push(t.post !== null && t.frame !== null ? t.frame - t.post : null);
      decoded.push(t.post !== null && t.decoded !== null ? t.decoded - t.post : null);
      decodedByFrame.push(t.post !== null && t.decodedByFrame !== null ? t.decodedByFrame - t.post : null);
      connected.push(t.post !== null && t.connected !== null ? t.connected - t.post : null);
      plis.push(t.plis);
      iceConnected.push(t.post !== null && t.iceConnected !== null ? t.iceConnected - t.post : null);
      answer.push(t.post !== null && t.answer !== null ? t.answer - t.post : null);
      firstVideoPacket.push(t.post !== null && t.firstVideoPacket !== null ? t.firstVideoPacket - t.post : null);
      await page.evaluate(() => window.rillPlayer && window.rillPlayer.stop()).catch(() => {});
      await page.close();
      await new Promise((r) => setTimeout(r, 500));
    }
  } finally {
    await browser.close();
  }
  console.log(JSON.stringify({ ttff_ms_frame: frame, ttff_ms_decoded: decoded,
                                ttff_ms_decoded_by_frame: decodedByFrame, answer_ms: answer,
                                ice_connected_ms: iceConnected, connected_ms: connected,
                                first_video_packet_ms: firstVideoPacket, plis_before_first_frame: plis,
                                candidate_pairs: pairs }));
})().catch((e) => {
  console.log(JSON.stringify({ error: String(e) }));
  process.exit(1);
});
