// Weighs and audits a public portfolio page in headless Chromium; prints one JSON object.
//
//   node page_check.mjs weight URL   bytes by the load event and after scrolling to the end,
//                                    at 1280 px (1x) and 390 px (3x), and the load event on
//                                    a slow mobile link (150 ms, 1.6 Mbit/s)
//   node page_check.mjs audit URL    axe-core at 1280 and 390 px, failed requests, and the
//                                    keyboard path through a screenshot strip
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { Browser } from './cdp.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const [mode, url] = process.argv.slice(2);
if (!['weight', 'audit'].includes(mode) || !url) {
  console.error('usage: node page_check.mjs weight|audit URL');
  process.exit(2);
}
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const screens = [
  { name: 'desktop', width: 1280, height: 800, deviceScaleFactor: 1, mobile: false },
  { name: 'phone', width: 390, height: 844, deviceScaleFactor: 3, mobile: true },
];

// Opens the page fresh (no cache) on `screen`; counts bytes and failures from then on.
async function open(browser, screen, { slow = false } = {}) {
  const page = await browser.newPage();
  const traffic = { bytes: 0, inFlight: new Set(), failed: [], lastActivity: Date.now() };
  page.on('Network.requestWillBeSent', ({ requestId }) => {
    traffic.inFlight.add(requestId);
    traffic.lastActivity = Date.now();
  });
  page.on('Network.loadingFinished', ({ requestId, encodedDataLength }) => {
    traffic.bytes += encodedDataLength;
    traffic.inFlight.delete(requestId);
    traffic.lastActivity = Date.now();
  });
  page.on('Network.responseReceived', ({ response }) => {
    if (response.status >= 400) traffic.failed.push(`${response.status} ${new URL(response.url).pathname}`);
  });
  page.on('Network.loadingFailed', ({ requestId, errorText, canceled }) => {
    traffic.inFlight.delete(requestId);
    if (!canceled) traffic.failed.push(`failed ${errorText}`);
  });
  await page.send('Network.enable');
  await page.send('Page.enable');
  await page.send('Runtime.enable');
  await page.send('Network.setCacheDisabled', { cacheDisabled: true });
  await page.send('Emulation.setDeviceMetricsOverride', screen);
  if (slow) {
    await page.send('Network.emulateNetworkConditions', { offline: false, latency: 150,
      downloadThroughput: 1.6e6 / 8, uploadThroughput: 750e3 / 8 });
  }
  const loaded = page.once('Page.loadEventFired', 120000);
  await page.send('Page.navigate', { url });
  await loaded;
  traffic.atLoad = traffic.bytes;
  traffic.loadMs = await page.evaluate(
    "performance.getEntriesByType('navigation')[0].loadEventStart");
  return { page, traffic };
}

async function settle(traffic, quietMs = 800, limitMs = 60000) {
  const start = Date.now();
  while (Date.now() - start < limitMs) {
    if (traffic.inFlight.size === 0 && Date.now() - traffic.lastActivity >= quietMs) return;
    await sleep(100);
  }
}

// Down the page a screen at a time, and every strip on the way to its end.
async function scrollToEnd(page, traffic) {
  for (let step = 0; step < 400; ++step) {
    const atEnd = await page.evaluate(`(() => {
      for (const strip of document.querySelectorAll('.shots')) {
        const box = strip.getBoundingClientRect();
        if (box.bottom > 0 && box.top < innerHeight) strip.scrollLeft = strip.scrollWidth;
      }
      const end = scrollY + innerHeight >= document.documentElement.scrollHeight - 2;
      scrollBy(0, innerHeight * 0.8);
      return end;
    })()`);
    await sleep(120);
    if (atEnd) break;
  }
  await settle(traffic);
}

async function weigh(browser) {
  const result = {};
  for (const screen of screens) {
    const { page, traffic } = await open(browser, screen);
    await settle(traffic, 500, 10000);
    const settled = traffic.bytes;
    await scrollToEnd(page, traffic);
    result[screen.name] = { loadBytes: traffic.atLoad, settledBytes: settled,
      scrolledBytes: traffic.bytes, loadMs: Math.round(traffic.loadMs) };
    await page.send('Page.close');
  }
  const { page, traffic } = await open(browser, screens[1], { slow: true });
  result.slowPhone = { loadBytes: traffic.atLoad, loadMs: Math.round(traffic.loadMs) };
  await page.send('Page.close');
  return result;
}

const describeFocus = `(() => {
  const e = document.activeElement;
  return { tag: e.tagName.toLowerCase(), className: e.className || '',
    label: e.getAttribute('aria-label') || e.getAttribute('title') || '',
    role: e.getAttribute('role') || '', scrollLeft: e.scrollLeft,
    scrollable: e.scrollWidth > e.clientWidth,
    dialogOpen: !!document.querySelector('dialog[open]'),
    shown: (document.querySelector('dialog img') || {}).currentSrc || '' };
})()`;

// Tab to the first screenshot strip, scroll it with the arrow key, Tab into it, open the
// first screenshot with Enter and close it with Escape.
async function keyboardPath(page) {
  const path = { tabsToStrip: null };
  for (let tab = 1; tab <= 40; ++tab) {
    await page.key('Tab', 'Tab', 9);
    const focus = await page.evaluate(describeFocus);
    if (focus.className.includes('shots')) {
      path.tabsToStrip = tab;
      path.strip = focus;
      break;
    }
  }
  if (path.tabsToStrip === null) return path;
  for (let i = 0; i < 3; ++i) await page.key('ArrowRight', 'ArrowRight', 39);
  await sleep(600); // smooth scrolling
  path.afterArrows = await page.evaluate(describeFocus);
  await page.key('Tab', 'Tab', 9);
  path.shot = await page.evaluate(describeFocus);
  await page.key('Enter', 'Enter', 13, '\r');
  await sleep(300);
  path.opened = await page.evaluate(describeFocus);
  path.openedImageLoaded = await page.evaluate(`new Promise((resolve) => {
    const img = document.querySelector('dialog img');
    if (!img || !img.getAttribute('src')) return resolve(false);
    if (img.complete) return resolve(img.naturalWidth > 0);
    img.onload = () => resolve(true); img.onerror = () => resolve(false);
    setTimeout(() => resolve(false), 10000);
  })`);
  await page.key('Escape', 'Escape', 27);
  await sleep(200);
  path.closed = await page.evaluate(describeFocus);
  return path;
}

async function audit(browser) {
  const axe = readFileSync(process.env.AXE_CORE || join(here, 'node_modules/axe-core/axe.min.js'), 'utf8');
  const result = { screens: {} };
  for (const screen of screens) {
    const { page, traffic } = await open(browser, screen);
    await settle(traffic, 500, 10000);
    await page.evaluate(axe + '\n;true');
    const violations = await page.evaluate(`axe.run(document, { resultTypes: ['violations'] })
      .then((r) => r.violations.map((v) => ({ id: v.id, impact: v.impact, nodes: v.nodes.length })))`);
    const icon = await page.evaluate(
      "(document.querySelector('link[rel=icon]') || {}).href || ''");
    const iconStatus = icon ? await page.evaluate(
      `fetch(${JSON.stringify(icon)}, { cache: 'no-store' }).then((r) => r.status, () => 0)`) : 0;
    result.screens[screen.name] = { violations, failedRequests: traffic.failed, icon, iconStatus };
    if (screen.name === 'desktop') result.keyboard = await keyboardPath(page);
    await page.send('Page.close');
  }
  return result;
}

const browser = await Browser.launch();
const watchdog = setTimeout(() => { console.error('page_check: gave up after 5 minutes');
  browser.child.kill('SIGKILL'); process.exit(3); }, 300000);
try {
  const result = mode === 'weight' ? await weigh(browser) : await audit(browser);
  process.stdout.write(JSON.stringify(result) + '\n');
} catch (error) {
  console.error(`page_check: ${error.message}`);
  process.exitCode = 1;
} finally {
  clearTimeout(watchdog);
  await browser.close();
}
