// The result page's charts: candles with volume, the bot's overlay plots and trade markers on the
// price chart, one pane per other chart of the bot, all scrolled and zoomed together; and the
// balance curve. Times given to the charts are epoch seconds.

import {
  createChart, createSeriesMarkers, CandlestickSeries, HistogramSeries, LineSeries,
} from '/vendor/lightweight-charts/lightweight-charts.mjs';
import { el } from './dom.js';
import { toNumber } from './format.js';

const BASE_OPTIONS = {
  autoSize: true,
  layout: { background: { color: '#ffffff' }, textColor: '#4a5565', fontSize: 11, attributionLogo: false },
  grid: { vertLines: { color: '#f0f2f5' }, horzLines: { color: '#f0f2f5' } },
  rightPriceScale: { borderColor: '#dde2e9' },
  timeScale: { borderColor: '#dde2e9', timeVisible: true, secondsVisible: false },
  crosshair: { mode: 0 },
};

function chartIn(container, height) {
  const box = el('div', { class: 'chart', style: { height: `${height}px` } });
  container.append(box);
  return { box, chart: createChart(box, BASE_OPTIONS) };
}

const priceFormat = (precision) => ({
  type: 'price', precision, minMove: Number((10 ** -precision).toFixed(Math.min(precision, 20))),
});

// Decimals of the shortest texts of the first closes: how precisely the coin is quoted.
function quotePrecision(candles) {
  let places = 2;
  for (let i = 0; i < Math.min(candles.length, 200); i += 1) {
    const text = String(candles[i].close);
    const at = text.indexOf('.');
    if (at >= 0 && !text.includes('e')) places = Math.max(places, text.length - at - 1);
  }
  return Math.min(places, 8);
}

// Point i of a plot lies at candle i's time, for every candle; a missing or non-finite value
// leaves a gap there.
function plotData(times, values) {
  const data = new Array(times.length);
  for (let i = 0; i < times.length; i += 1) {
    const value = i < values.length ? toNumber(values[i]) : NaN;
    data[i] = Number.isFinite(value) ? { time: times[i], value } : { time: times[i] };
  }
  return data;
}

function addPlot(chart, plot, times, { linePrecision }) {
  const precision = Number.isInteger(plot.pricePrecision) && plot.pricePrecision >= 0 ? Math.min(plot.pricePrecision, 12) : 2;
  const options = {
    color: typeof plot.color === 'string' && plot.color !== '' ? plot.color : '#5b6b80',
    title: plot.name == null ? '' : String(plot.name),
    lastValueVisible: false,
    priceLineVisible: false,
  };
  const column = plot.style === 'column';
  const series = column
    ? chart.addSeries(HistogramSeries, { ...options, priceFormat: priceFormat(precision) })
    : chart.addSeries(LineSeries, { ...options, lineWidth: 1.5, priceFormat: priceFormat(linePrecision ?? precision) });
  series.setData(plotData(times, plot.values));
  return { name: options.title, color: options.color };
}

function legend(entries) {
  return el('div', { class: 'chart-legend' }, entries.map(({ name, color }) =>
    el('span', {}, el('span', { class: 'swatch', style: { background: color } }), name)));
}

const hasValues = (plot) => plot && Array.isArray(plot.values) && plot.values.length > 0;

function markersOf(trades) {
  const markers = [];
  for (const trade of trades) {
    if (!trade || !Number.isFinite(toNumber(trade.tradeTime))) continue;
    const sell = trade.type === 'sell';
    const exit = trade.status === 'exit';
    markers.push({
      time: toNumber(trade.tradeTime) / 1000,
      position: sell ? 'aboveBar' : 'belowBar',
      shape: sell ? 'arrowDown' : 'arrowUp',
      color: exit ? 'rgb(58,58,58)' : '#2196F3',
      text: exit ? `exit:${trade.pnl}` : 'entry',
    });
  }
  return markers.sort((a, b) => a.time - b.time);
}

// Keeps the visible range (in bar positions) of every chart equal to the one last moved.
function keepInStep(charts) {
  let moving = false;
  for (const chart of charts) {
    chart.timeScale().subscribeVisibleLogicalRangeChange((range) => {
      if (moving || range === null) return;
      moving = true;
      for (const other of charts) if (other !== chart) other.timeScale().setVisibleLogicalRange(range);
      moving = false;
    });
  }
}

// Draws the price chart and the panes of the bot's other charts into `container`.
export function drawTradeCharts(container, result) {
  const candles = result.candleDtos;
  const count = candles.length;
  const times = new Array(count);
  const bars = new Array(count);
  const volumes = new Array(count);
  for (let i = 0; i < count; i += 1) {
    const candle = candles[i];
    const time = Number(candle.beginTime) / 1000;
    times[i] = time;
    bars[i] = { time, open: Number(candle.open), high: Number(candle.high), low: Number(candle.low), close: Number(candle.close) };
    volumes[i] = { time, value: Number(candle.volume) };
  }
  const charts = Array.isArray(result.chartDtos) ? result.chartDtos.filter((chart) => chart && typeof chart === 'object') : [];

  const priceHead = el('div', { class: 'pane-head' });
  container.append(priceHead);
  const price = chartIn(container, 400);
  const candleSeries = price.chart.addSeries(CandlestickSeries, {
    upColor: '#089981', downColor: '#e5353f', borderVisible: false, wickUpColor: '#089981', wickDownColor: '#e5353f',
    priceFormat: priceFormat(quotePrecision(candles)),
  });
  candleSeries.priceScale().applyOptions({ scaleMargins: { top: 0.1, bottom: 0.2 } });
  candleSeries.setData(bars);
  const volume = price.chart.addSeries(HistogramSeries, {
    color: '#26a69a', priceFormat: { type: 'volume' }, priceScaleId: '', lastValueVisible: false, priceLineVisible: false,
  });
  volume.priceScale().applyOptions({ scaleMargins: { top: 0.8, bottom: 0 } });
  volume.setData(volumes);

  const overlaid = [];
  for (const chart of charts.filter((c) => c.overlay === true)) {
    for (const plot of (Array.isArray(chart.plotList) ? chart.plotList : []).filter(hasValues)) {
      overlaid.push(addPlot(price.chart, plot, times, {}));
    }
  }
  priceHead.append(legend(overlaid));
  createSeriesMarkers(candleSeries, markersOf(Array.isArray(result.tradePointDtos) ? result.tradePointDtos : []));

  const all = [price.chart];
  for (const chart of charts.filter((c) => c.overlay !== true && Array.isArray(c.plotList))) {
    const head = el('div', { class: 'pane-head' }, el('span', { class: 'pane-name' }, chart.name == null ? '' : String(chart.name)));
    container.append(head);
    const pane = chartIn(container, 200);
    head.append(legend(chart.plotList.filter(hasValues).map((plot) => addPlot(pane.chart, plot, times, { linePrecision: 2 }))));
    all.push(pane.chart);
  }
  keepInStep(all);
  container.chartApis = all; // lets tests reach the charts they check
  return all;
}

export function drawBalanceChart(container, balances) {
  const { chart } = chartIn(container, 400);
  const series = chart.addSeries(LineSeries, { color: '#2962ff', lineWidth: 2, priceLineVisible: false });
  const points = [];
  for (const point of Array.isArray(balances) ? balances : []) {
    const time = toNumber(point?.time);
    const value = toNumber(point?.value);
    if (Number.isFinite(time)) points.push(Number.isFinite(value) ? { time: time / 1000, value } : { time: time / 1000 });
  }
  series.setData(points);
  chart.timeScale().fitContent();
  return chart;
}
