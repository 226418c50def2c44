// Two live-view player pages in one headless Chromium, for the loss figure: prints the lossy
// page's station port (from the answer's candidate) once both play, waits for a line on standard
// input (the loss is then switched on for that port), and after SECONDS prints both pages'
// decoded-frame and loss counts over that window as one JSON line.
//   node loss_pages.js PAGE_URL SECONDS   (playwright-core from tests/node_modules)
const path = require('path');
const readline = require('readline');
const { launchHeadlessChromium } = require(path.join(__dirname, '../../tests/integration/common/headless_chromium.js'));

const [pageUrl, seconds] = process.argv.slice(2);

async function stats(page) {
  return page.evaluate(async () => {
    const pc = window.rillPlayer.peer();
    const out = { frames: 0, lost: 0, nacks: 0, plis: 0, freezes: 0, dropped: 0, assembled: 0, resent: 0 };
    if (!pc) return out;
    (await pc.getStats()).forEach((s) => {
      if (s.type === 'inbound-rtp' && s.kind === 'video') {
        out.frames = s.framesDecoded || 0;
        out.lost = s.packetsLost || 0;
        out.received = s.packetsReceived || 0;
        out.nacks = s.nackCount || 0;
        out.plis = s.pliCount || 0;
        out.freezes = s.freezeCount || 0;
        out.dropped = s.framesDropped || 0;
        out.assembled = s.framesReceived || 0;
        out.resent = s.retransmittedPacketsReceived || 0;
      }
    });
    return out;
  });
}

(async () => {
  const browser = await launchHeadlessChromium();
  try {
    const pages = [await browser.newPage(), await browser.newPage()];
    for (const page of pages) {
      await page.goto(pageUrl);
      await page.waitForFunction(() => ['playing', 'muted'].includes(document.documentElement.getAttribute('data-player')),
                                 null, { timeout: 20000 });
    }
    const port = await pages[0].evaluate(() => {
      const sdp = window.rillPlayer.peer().remoteDescription.sdp;
      const m = sdp.match(/a=candidate:\S+ \d+ udp \d+ \S+ (\d+)/i);
      return m ? Number(m[1]) : 0;
    });
    console.log(JSON.stringify({ lossy_port: port }));
    const lines = readline.createInterface({ input: process.stdin });
    for await (const line of lines) { void line; break; }
    lines.close();
    const before = await Promise.all(pages.map(stats));
    await new Promise((r) => setTimeout(r, Number(seconds) * 1000));
    const after = await Promise.all(pages.map(stats));
    const delta = (i, k) => after[i][k] - before[i][k];
    console.log(JSON.stringify({
      lossy: { frames: delta(0, 'frames'), lost: delta(0, 'lost'), received: delta(0, 'received'), nacks: delta(0, 'nacks'),
               plis: delta(0, 'plis'), freezes: delta(0, 'freezes'), dropped: delta(0, 'dropped'),
               assembled: delta(0, 'assembled'), resent: delta(0, 'resent') },
      clean: { frames: delta(1, 'frames'), lost: delta(1, 'lost'), received: delta(1, 'received'),
               dropped: delta(1, 'dropped'), assembled: delta(1, 'assembled') },
    }));
  } finally {
    await browser.close();
  }
})().catch((e) => {
  console.log(JSON.stringify({ error: String(e) }));
  process.exit(1);
});
