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

// A series fed by candle index: `point(i)` is its data item at candle i. Point i of a plot lies
// at candle i's time, for every candle; a missing or non-finite value leaves a gap there.
function plotFeed(series, times, values) {
  return {
    series,
    point: (i) => {
      const value = i < values.length ? toNumber(values[i]) : NaN;
      return Number.isFinite(value) ? { time: times[i], value } : { time: times[i] };
    },
  };
}

function addPlot(chart, plot, times, { linePrecision }) {
  const precision = Number.isInteger(plot.pricePrecision) && plot.pricePrecision >= 0 ? Math.min(plot.pricePrecision, 12) : 2;
  const options = {
    color: typeof plot.color === 'string' && CSS.supports('color', plot.color) ? plot.color : '#5b6b80',
    title: plot.name == null ? '' : String(plot.name),
    lastValueVisible: false,
    priceLineVisible: false,
  };
  const column = plot.style === 'column';
  const series = column
    ? chart.addSeries(HistogramSeries, { ...options, priceFormat: priceFormat(precision) })
    : chart.addSeries(LineSeries, { ...options, lineWidth: 1.5, priceFormat: priceFormat(linePrecision ?? precision) });
  return { legend: { name: options.title, color: options.color }, feed: plotFeed(series, times, plot.values) };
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

// The charts get the latest bars first and earlier ones as the view nears the first bar they
// hold, doubling each time: a year of minutes opens as fast as a day, and every bar is there
// once the user has scrolled back to it.
const FIRST_BARS = 10000;
const NEAR_EDGE = 2000;

// Keeps the visible range (in bar positions) of every chart equal to the one last moved, and
// feeds earlier bars when a chart comes near the first one it holds.
function keepInStep(charts, feeder) {
  let moving = false;
  let extending = false;
  const follow = (leader, range) => {
    moving = true;
    for (const other of charts) if (other !== leader) other.timeScale().setVisibleLogicalRange(range);
    moving = false;
  };
  for (const chart of charts) {
    chart.timeScale().subscribeVisibleLogicalRangeChange((range) => {
      if (moving || range === null) return;
      follow(chart, range);
      if (range.from < NEAR_EDGE && feeder.more() && !extending) {
        extending = true;
        // Out of the chart's own callback: the new bars replace every series' data.
        setTimeout(() => {
          moving = true;
          feeder.extend();
          moving = false;
          follow(chart, chart.timeScale().getVisibleLogicalRange());
          extending = false;
        }, 0);
      }
    });
  }
}

function windowFeeder(feeds, count, markerApi, markers, times) {
  const data = feeds.map(() => []);
  let first = count;
  const feedFrom = (start) => {
    for (let k = 0; k < feeds.length; k += 1) {
      const added = new Array(first - start);
      for (let i = start; i < first; i += 1) added[i - start] = feeds[k].point(i);
      data[k] = first === count ? added : added.concat(data[k]);
      feeds[k].series.setData(data[k]);
    }
    first = start;
    const from = first < count ? times[first] : Infinity;
    markerApi.setMarkers(first === 0 ? markers : markers.filter((marker) => marker.time >= from));
  };
  feedFrom(Math.max(0, count - FIRST_BARS));
  return {
    more: () => first > 0,
    extend: () => feedFrom(Math.max(0, first - 2 * (count - first))),
  };
}

// Draws the price chart and the panes of the bot's other charts into `container`.
export function drawTradeCharts(container, result) {
  const candles = result.candleDtos;
  const count = candles.length;
  const times = new Array(count);
  for (let i = 0; i < count; i += 1) {
    times[i] = Number(candles[i]?.beginTime) / 1000;
    // The chart library takes times in strict order and does not check them itself.
    if (!Number.isFinite(times[i]) || (i > 0 && !(times[i] > times[i - 1]))) {
      throw new Error(`candle ${i} does not begin after the one before it`);
    }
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
  const volume = price.chart.addSeries(HistogramSeries, {
    color: '#26a69a', priceFormat: { type: 'volume' }, priceScaleId: '', lastValueVisible: false, priceLineVisible: false,
  });
  volume.priceScale().applyOptions({ scaleMargins: { top: 0.8, bottom: 0 } });
  const feeds = [
    { series: candleSeries, point: (i) => {
      const c = candles[i];
      return { time: times[i], open: Number(c.open), high: Number(c.high), low: Number(c.low), close: Number(c.close) };
    } },
    { series: volume, point: (i) => ({ time: times[i], value: Number(candles[i].volume) }) },
  ];

  const overlaid = [];
  for (const chart of charts.filter((c) => c.overlay === true)) {
    for (const plot of (Array.isArray(chart.plotList) ? chart.plotList : []).filter(hasValues)) {
      const added = addPlot(price.chart, plot, times, {});
      overlaid.push(added.legend);
      feeds.push(added.feed);
    }
  }
  priceHead.append(legend(overlaid));

  const all = [price.chart];
  for (const chart of charts.filter((c) => c.overlay !== true && Array.isArray(c.plotList) && c.plotList.some(hasValues))) {
    const head = el('div', { class: 'pane-head' }, el('span', { class: 'pane-name' }, chart.name == null ? '' : String(chart.name)));
    container.append(head);
    const pane = chartIn(container, 200);
    const added = chart.plotList.filter(hasValues).map((plot) => addPlot(pane.chart, plot, times, { linePrecision: 2 }));
    head.append(legend(added.map((plot) => plot.legend)));
    feeds.push(...added.map((plot) => plot.feed));
    all.push(pane.chart);
  }
  const markers = markersOf(Array.isArray(result.tradePointDtos) ? result.tradePointDtos : []);
  keepInStep(all, windowFeeder(feeds, count, createSeriesMarkers(candleSeries, []), markers, times));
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
    if (!Number.isFinite(time) || (points.length > 0 && !(time / 1000 > points.at(-1).time))) {
      throw new Error(`balance point ${points.length} is not a day after the one before it`);
    }
    points.push(Number.isFinite(value) ? { time: time / 1000, value } : { time: time / 1000 });
  }
  series.setData(points);
  chart.timeScale().fitContent();
  return chart;
}
