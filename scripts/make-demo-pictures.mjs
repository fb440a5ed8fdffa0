#!/usr/bin/env node
// Draws the demo library's three pictures (apps/desktop/public/clip-assets/*.png) with Debian's
// Chromium from the drawings below. Run again after changing a drawing:
//   node scripts/make-demo-pictures.mjs
import { writeFile } from 'node:fs/promises';
import { join, resolve } from 'node:path';
import { chromium } from 'playwright-core';

const out = resolve(import.meta.dirname, '../apps/desktop/public/clip-assets');
const font = "font-family='Inter, DejaVu Sans, sans-serif'";

// A dark design canvas: two wireframe cards and a collaborator's labelled pointer.
const linkCanvas = `
<svg xmlns='http://www.w3.org/2000/svg' width='680' height='420' ${font}>
  <defs><pattern id='dots' width='22' height='22' patternUnits='userSpaceOnUse'><circle cx='2' cy='2' r='1.3' fill='#2a3342'/></pattern></defs>
  <rect width='680' height='420' fill='#141a24'/><rect width='680' height='420' fill='url(#dots)'/>
  <rect x='0' y='0' width='680' height='40' fill='#0f141c'/>
  <circle cx='22' cy='20' r='5' fill='#ef4444'/><circle cx='40' cy='20' r='5' fill='#f59e0b'/><circle cx='58' cy='20' r='5' fill='#22c55e'/>
  <text x='92' y='25' fill='#9aa4b5' font-size='13'>Spring launch · Board</text>
  <g transform='translate(70 86)'>
    <rect width='250' height='230' rx='16' fill='#1e2633' stroke='#34405a'/>
    <rect x='18' y='18' width='214' height='110' rx='10' fill='#27324a'/>
    <path d='M40 108 l40 -38 l30 26 l26 -20 l60 32' stroke='#5b7bd6' stroke-width='4' fill='none' stroke-linejoin='round'/>
    <rect x='18' y='146' width='150' height='14' rx='7' fill='#3a4763'/>
    <rect x='18' y='172' width='190' height='10' rx='5' fill='#2d3850'/>
    <rect x='18' y='192' width='120' height='10' rx='5' fill='#2d3850'/>
  </g>
  <g transform='translate(360 120)'>
    <rect width='250' height='196' rx='16' fill='#1e2633' stroke='#4f6bd8' stroke-width='2'/>
    <rect x='18' y='18' width='120' height='14' rx='7' fill='#3a4763'/>
    <rect x='18' y='46' width='214' height='10' rx='5' fill='#2d3850'/>
    <rect x='18' y='66' width='180' height='10' rx='5' fill='#2d3850'/>
    <rect x='18' y='140' width='96' height='34' rx='10' fill='#2563eb'/>
    <rect x='124' y='140' width='96' height='34' rx='10' fill='none' stroke='#3a4763'/>
  </g>
  <g transform='translate(318 300)'>
    <path d='M0 0 L0 26 L7 20 L12 31 L17 29 L12 18 L21 18 Z' fill='#f472b6' stroke='#fff' stroke-width='1.5'/>
    <rect x='18' y='28' width='52' height='22' rx='11' fill='#f472b6'/>
    <text x='44' y='43' fill='#fff' font-size='12' font-weight='600' text-anchor='middle'>Noor</text>
  </g>
</svg>`;

// A simple street map with a red pin near a waterfront.
const mapFerry = `
<svg xmlns='http://www.w3.org/2000/svg' width='680' height='520' ${font}>
  <rect width='680' height='520' fill='#f1eee7'/>
  <path d='M430 0 C470 120 440 220 520 300 C590 370 600 440 680 470 L680 0 Z' fill='#cfe2f3'/>
  <rect x='60' y='330' width='170' height='130' rx='22' fill='#dfeed8'/>
  <g stroke='#ffffff' stroke-linecap='round'>
    <path d='M-10 180 L700 150' stroke-width='18'/>
    <path d='M250 -10 L230 530' stroke-width='16'/>
    <path d='M-10 420 L520 270' stroke-width='10'/>
    <path d='M90 -10 L120 530' stroke-width='8'/>
    <path d='M360 -10 L400 300' stroke-width='8'/>
  </g>
  <g fill='rgba(15,26,38,0.06)'>
    <rect x='290' y='40' width='60' height='44' rx='6'/><rect x='130' y='60' width='70' height='50' rx='6'/>
    <rect x='290' y='200' width='64' height='40' rx='6'/><rect x='140' y='230' width='58' height='70' rx='6'/>
  </g>
  <path d='M470 330 L540 330 L540 336 L470 336 Z' fill='#a7c4e0'/>
  <text x='505' y='360' fill='#5b7fa6' font-size='14' font-weight='600' text-anchor='middle'>Ferry pier</text>
  <text x='145' y='402' fill='#6b8f5e' font-size='13' text-anchor='middle'>Quay Gardens</text>
  <g transform='translate(392 262)'>
    <ellipse cx='0' cy='40' rx='14' ry='4' fill='rgba(15,26,38,0.25)'/>
    <rect x='-2' y='14' width='4' height='24' fill='#dc2626'/>
    <circle cx='0' cy='0' r='18' fill='#dc2626' stroke='#fff' stroke-width='5'/>
  </g>
</svg>`;

// A checkout page with an order summary and a card form.
const shotCheckout = `
<svg xmlns='http://www.w3.org/2000/svg' width='680' height='520' ${font}>
  <rect width='680' height='520' fill='#f6f7fb'/>
  <rect width='680' height='56' fill='#ffffff'/><rect y='56' width='680' height='1' fill='#e3e7ef'/>
  <circle cx='36' cy='28' r='12' fill='#16a34a'/><text x='58' y='33' fill='#0f1a26' font-size='16' font-weight='700'>Greenleaf Supply</text>
  <text x='40' y='102' fill='#0f1a26' font-size='24' font-weight='700'>Checkout</text>
  <g transform='translate(40 126)'>
    <rect width='330' height='350' rx='14' fill='#fff' stroke='#e3e7ef'/>
    <text x='22' y='36' fill='#0f1a26' font-size='15' font-weight='600'>Payment details</text>
    <text x='22' y='70' fill='#5f6d7e' font-size='12'>Name on card</text>
    <rect x='22' y='80' width='286' height='38' rx='8' fill='#f6f7fb' stroke='#d5dbe6'/>
    <text x='34' y='104' fill='#0f1a26' font-size='13'>Jordan Vale</text>
    <text x='22' y='146' fill='#5f6d7e' font-size='12'>Card number</text>
    <rect x='22' y='156' width='286' height='38' rx='8' fill='#f6f7fb' stroke='#2563eb' stroke-width='2'/>
    <text x='34' y='180' fill='#0f1a26' font-size='13'>4242  4242  4242  ····</text>
    <text x='22' y='222' fill='#5f6d7e' font-size='12'>Expiry</text><text x='170' y='222' fill='#5f6d7e' font-size='12'>CVC</text>
    <rect x='22' y='232' width='136' height='38' rx='8' fill='#f6f7fb' stroke='#d5dbe6'/>
    <rect x='170' y='232' width='138' height='38' rx='8' fill='#f6f7fb' stroke='#d5dbe6'/>
    <rect x='22' y='292' width='286' height='40' rx='10' fill='#16a34a'/>
    <text x='165' y='317' fill='#fff' font-size='14' font-weight='600' text-anchor='middle'>Pay $86.40</text>
  </g>
  <g transform='translate(394 126)'>
    <rect width='246' height='250' rx='14' fill='#fff' stroke='#e3e7ef'/>
    <text x='20' y='36' fill='#0f1a26' font-size='15' font-weight='600'>Order summary</text>
    <rect x='20' y='56' width='40' height='40' rx='8' fill='#dcfce7'/><text x='72' y='74' fill='#0f1a26' font-size='13'>Fern pot, large</text><text x='72' y='90' fill='#5f6d7e' font-size='12'>Qty 2</text><text x='226' y='74' fill='#0f1a26' font-size='13' text-anchor='end'>$48.00</text>
    <rect x='20' y='108' width='40' height='40' rx='8' fill='#fef3c7'/><text x='72' y='126' fill='#0f1a26' font-size='13'>Potting mix</text><text x='72' y='142' fill='#5f6d7e' font-size='12'>Qty 1</text><text x='226' y='126' fill='#0f1a26' font-size='13' text-anchor='end'>$29.40</text>
    <rect x='20' y='166' width='206' height='1' fill='#e3e7ef'/>
    <text x='20' y='192' fill='#5f6d7e' font-size='12'>Shipping</text><text x='226' y='192' fill='#5f6d7e' font-size='12' text-anchor='end'>$9.00</text>
    <text x='20' y='222' fill='#0f1a26' font-size='14' font-weight='700'>Total</text><text x='226' y='222' fill='#0f1a26' font-size='14' font-weight='700' text-anchor='end'>$86.40</text>
  </g>
</svg>`;

const pictures = [
  ['link-canvas', 680, 420, linkCanvas],
  ['map-ferry', 680, 520, mapFerry],
  ['shot-checkout', 680, 520, shotCheckout],
];

const browser = await chromium.launch({ executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium', args: ['--headless', '--no-sandbox', '--disable-gpu'] });
for (const [name, width, height, svg] of pictures) {
  const page = await browser.newPage({ viewport: { width, height } });
  await page.setContent(`<html><body style="margin:0">${svg}</body></html>`);
  await writeFile(join(out, `${name}.png`), await page.screenshot({ type: 'png', clip: { x: 0, y: 0, width, height } }));
  await page.close();
}
await browser.close();
