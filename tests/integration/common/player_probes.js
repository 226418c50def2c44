// Functions that run inside a live-view page (page.evaluate): what its player element shows and
// plays. Each is self-contained, as page.evaluate requires.

// The peak level of the element's sound over polls x 100 ms, through WebAudio; -1 without sound.
async function audioPeak(polls) {
  const v = document.getElementById('rtc_media_player');
  const tracks = v.srcObject ? v.srcObject.getAudioTracks() : [];
  if (!tracks.length) return -1;
  const ctx = new AudioContext();
  await ctx.resume();
  const analyser = ctx.createAnalyser();
  ctx.createMediaStreamSource(new MediaStream([tracks[0]])).connect(analyser);
  const data = new Float32Array(analyser.fftSize);
  let peak = 0;
  for (let i = 0; i < polls; i++) {
    await new Promise((r) => setTimeout(r, 100));
    analyser.getFloatTimeDomainData(data);
    for (const x of data) peak = Math.max(peak, Math.abs(x));
  }
  ctx.close();
  return peak;
}

// The mean colour of a 16 x 16 patch a quarter into the picture (away from the middle, where the
// desktop's pointer sits), or null before the first picture.
function patchRgb() {
  const v = document.getElementById('rtc_media_player');
  if (!v.videoWidth) return null;
  const canvas = document.createElement('canvas');
  canvas.width = v.videoWidth;
  canvas.height = v.videoHeight;
  const g = canvas.getContext('2d');
  g.drawImage(v, 0, 0);
  const patch = g.getImageData(Math.floor(v.videoWidth / 4), Math.floor(v.videoHeight / 4), 16, 16).data;
  const p = [0, 0, 0];
  for (let i = 0; i < patch.length; i += 4) for (let c = 0; c < 3; c++) p[c] += patch[i + c] / (patch.length / 4);
  return p.map(Math.round);
}

// The mean colour of a region given as fractions of the picture (x, y, width, height), or null
// before the first picture.
function regionRgb([fx, fy, fw, fh]) {
  const v = document.getElementById('rtc_media_player');
  if (!v.videoWidth) return null;
  const canvas = document.createElement('canvas');
  canvas.width = v.videoWidth;
  canvas.height = v.videoHeight;
  const g = canvas.getContext('2d');
  g.drawImage(v, 0, 0);
  const w = Math.max(1, Math.round(fw * v.videoWidth));
  const h = Math.max(1, Math.round(fh * v.videoHeight));
  const data = g.getImageData(Math.round(fx * v.videoWidth), Math.round(fy * v.videoHeight), w, h).data;
  const p = [0, 0, 0];
  for (let i = 0; i < data.length; i += 4) for (let c = 0; c < 3; c++) p[c] += data[i + c] / (w * h);
  return p.map(Math.round);
}

// The picture drawn at the size of the captured screen (width x height, so that a smaller
// picture is scaled up as a viewer's screen would show it) and a rectangle of it cut out in the
// screen's pixels: { size: [w, h], picture: [videoWidth, videoHeight], rgb: base64 of w*h*3 bytes },
// or null before the first picture.
function screenCrop([width, height, x, y, w, h]) {
  const v = document.getElementById('rtc_media_player');
  if (!v.videoWidth) return null;
  const canvas = document.createElement('canvas');
  canvas.width = width;
  canvas.height = height;
  const g = canvas.getContext('2d');
  g.imageSmoothingQuality = 'high';
  g.drawImage(v, 0, 0, width, height);
  const data = g.getImageData(x, y, w, h).data;
  let bytes = '';
  for (let i = 0; i < data.length; i += 4) bytes += String.fromCharCode(data[i], data[i + 1], data[i + 2]);
  return { size: [w, h], picture: [v.videoWidth, v.videoHeight], rgb: btoa(bytes) };
}

module.exports = { audioPeak, patchRgb, regionRgb, screenCrop };
