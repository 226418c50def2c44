// Headless Chromium plays a live-view page and samples the colour its canvas shows every 100 ms:
// prints one JSON line with the samples (a patch of the picture, see player_probes.js), the
// picture's size and whether it played.
//   node chromium_palette.js PAGE_URL SECONDS   (playwright-core from tests/node_modules)
const path = require('path');
const { launchHeadlessChromium } = require(path.join(__dirname, '../common/headless_chromium.js'));
const { patchRgb } = require(path.join(__dirname, '../common/player_probes.js'));

const [pageUrl, seconds] = process.argv.slice(2);

(async () => {
  const browser = await launchHeadlessChromium();
  try {
    const page = await browser.newPage();
    await page.goto(pageUrl);
    let playing = true;
    await page.waitForFunction(() => {
      const v = document.getElementById('rtc_media_player');
      return v && v.videoWidth > 0 && v.currentTime > 0.2;
    }, null, { timeout: 20000 }).catch(() => { playing = false; });
    console.log(JSON.stringify({ event: 'playing', playing }));
    const samples = [];
    const end = Date.now() + Number(seconds) * 1000;
    while (playing && Date.now() < end) {
      const rgb = await page.evaluate(patchRgb);
      if (rgb) samples.push(rgb);
      await new Promise((r) => setTimeout(r, 100));
    }
    const size = await page.evaluate(() => {
      const v = document.getElementById('rtc_media_player');
      return [v.videoWidth, v.videoHeight];
    });
    console.log(JSON.stringify({ playing, size, samples }));
  } finally {
    await browser.close();
  }
})().catch((e) => {
  console.log(JSON.stringify({ error: String(e) }));
  process.exit(1);
});
