#!/usr/bin/env node
// Opens a dorov report in headless Chromium and checks it the way a reader meets it: every
// chart drawn as SVG marks, every map there, no console error, no request beyond the page.
// Prints the times from the request to the page's first paint (firstPaintMs), to its load
// event (loadMs) and to every chart drawn (openMs).
// usage: check-report.js REPORT.html SCREENSHOT.png [--expect-charts N] [--expect-maps N]
'use strict';
const path = require('path');
const puppeteer = require('puppeteer-core');

function argument(name, fallback) {
  const at = process.argv.indexOf(name);
  return at > 0 ? Number(process.argv[at + 1]) : fallback;
}

async function main() {
  const [report, screenshot] = process.argv.slice(2);
  if (!report || !screenshot) {
    console.error('usage: check-report.js REPORT.html SCREENSHOT.png [--expect-charts N] [--expect-maps N]');
    process.exit(2);
  }
  const expectCharts = argument('--expect-charts', 1);
  const expectMaps = argument('--expect-maps', 1);
  const url = 'file://' + path.resolve(report);
  const browser = await puppeteer.launch({
    executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--disable-dev-shm-usage', '--no-first-run'],
  });
  const problems = [];
  const requests = [];
  try {
    const page = await browser.newPage();
    await page.setViewport({ width: 1280, height: 900 });
    await page.setRequestInterception(true);
    page.on('request', (request) => {
      const target = request.url();
      if (target !== url && !target.startsWith('data:') && !target.startsWith('blob:')) {
        requests.push(target);
        request.abort();
      } else {
        request.continue();
      }
    });
    page.on('console', (message) => {
      if (message.type() === 'error' || message.type() === 'warning')
        problems.push('console ' + message.type() + ': ' + message.text());
    });
    page.on('pageerror', (error) => problems.push('page error: ' + error.message));
    const started = Date.now();
    await page.goto(url, { waitUntil: 'load', timeout: 60000 });
    const loadMs = Date.now() - started;
    await page.waitForFunction(() => document.body.dataset.charts !== undefined, { timeout: 60000 });
    const openMs = Date.now() - started;
    const found = await page.evaluate(() => {
      const charts = Array.from(document.querySelectorAll('div.chart')).map((chart) => ({
        id: chart.id,
        marks: chart.querySelectorAll('svg .mark-rect path, svg .mark-symbol path, svg .mark-line path, svg .mark-area path, svg .mark-rule line, svg .mark-rect rect').length,
        svg: chart.querySelectorAll('svg').length,
      }));
      const maps = Array.from(document.querySelectorAll('svg.dorov-map')).map((map) => ({
        label: map.getAttribute('aria-label'),
        cells: map.querySelectorAll('g.cells rect').length,
        cities: map.querySelectorAll('circle.city').length,
        swatches: Array.from(map.querySelectorAll('g.legend text')).map((t) => t.textContent),
      }));
      const paint = performance.getEntriesByType('paint')
        .find((entry) => entry.name === 'first-contentful-paint');
      return { firstPaintMs: paint ? Math.round(paint.startTime) : null,
               state: document.body.dataset.charts, charts, maps,
               rows: document.querySelectorAll('#odds-table tbody tr').length };
    });
    if (found.state !== 'rendered') problems.push('charts did not render: ' + found.state);
    if (found.charts.length < expectCharts)
      problems.push(`${found.charts.length} charts, expected at least ${expectCharts}`);
    for (const chart of found.charts)
      if (chart.svg === 0 || chart.marks === 0) problems.push(`chart ${chart.id} drew no SVG marks`);
    if (found.maps.length < expectMaps) problems.push(`${found.maps.length} maps, expected at least ${expectMaps}`);
    for (const map of found.maps) {
      if (map.cities === 0) problems.push(`map "${map.label}" shows no city`);
      if (!map.swatches.includes('city')) problems.push(`map "${map.label}" has no legend`);
    }
    if (found.rows === 0) problems.push('the odds table has no rows');
    for (const request of requests) problems.push('network request: ' + request);
    // The page lays out what is out of view only when scrolled to; the picture shows it all.
    await page.addStyleTag({ content: 'figure, .scroll { content-visibility: visible !important; }' });
    await page.screenshot({ path: screenshot, fullPage: true });
    // Printed on A4 (186 x 269 mm inside the margins): no figure may be taller than a page,
    // or its page break would cut it.
    await page.emulateMediaType('print');
    await page.setViewport({ width: 703, height: 1017 });
    const tall = await page.evaluate(() => Array.from(document.querySelectorAll('figure'))
      .map((figure) => ({ what: (figure.querySelector('svg') || figure).getAttribute('aria-label') ||
                                figure.querySelector('.chart, svg')?.id || 'a figure',
                          height: figure.getBoundingClientRect().height }))
      .filter((figure) => figure.height > 1017));
    for (const figure of tall)
      problems.push(`printed, ${figure.what} is ${Math.round(figure.height)} px tall, more than a page`);
    console.log(JSON.stringify({ loadMs, openMs, ...found, problems }, null, 1));
  } finally {
    await browser.close();
  }
  if (problems.length > 0) {
    for (const problem of problems) console.error(problem);
    process.exit(1);
  }
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
