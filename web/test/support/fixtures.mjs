// API documents for page tests, in the shapes the workbench answers: backtests, run pages,
// result documents (of any size) and live runs.

export const FIGURES = ['profit', 'fee', 'pnl', 'numLoss', 'numWin', 'totalTrade', 'winLossTradeRatio',
  'maximumWinTrade', 'maximumLossTrade', 'winStreak', 'lossStreak', 'drawDownVal', 'drawDownPer', 'runUpVal',
  'runUpPer', 'grossProfit', 'grossLoss', 'netProfit', 'avgProfit', 'avgLoss', 'profitFactor', 'payoffRatio',
  'expectedPayoff', 'maxLossStreak', 'avgLossStreak', 'maxWinStreak', 'avgWinStreak', 'avgHoldingHours',
  'avgHoldingWinningHours', 'avgHoldingLosingHours', 'winRate', 'lossRate', 'stdProfit', 'stdLoss',
  'avgProfitability', 'profitToDrawdownRatio', 'expectancy'];

// A small deterministic generator, so fixtures are the same at every run.
export function random(seed = 1) {
  let state = (seed * 0x9e3779b9) >>> 0;
  return () => {
    state = (state + 0x6d2b79f5) >>> 0;
    let t = state;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 2 ** 32;
  };
}

export function backTestRequest(overrides = {}) {
  return {
    botOrderType: 'MARKET', preFetchBar: 89, initBalance: 1000.0, makerFee: 2.0e-4, takerFee: 4.0e-4,
    indicatorParam: { rsi: '14,36,48', sma: '34,55,89' }, starDateStr: '2024-01-01', endDateStr: '2024-03-01',
    coin: 'BTCUSDT', mainInterval: '5m', exchange: 'binance_future', otherIntervals: ['1h', '4h'],
    btcDomIntervals: [], botPath: 'localhost:8888', botName: 'my first bot', numberWorker: 4, enableCloseMode: true,
    ...overrides,
  };
}

export function backTest(overrides = {}) {
  const request = backTestRequest(overrides.backTestRequest);
  const ident = overrides.ident ?? `${request.botName}_${request.exchange}_${request.coin}_${request.starDateStr}_${request.endDateStr}_2024-05-06-07-08`;
  return {
    id: ident, ident, backTestRequest: request, botPath: request.botName, status: 'FINISHED',
    priority: Date.UTC(2024, 4, 6, 7, 8), numberParallelism: request.numberWorker, note: null,
    totalBackTestRun: 9, totalBackTestRunDone: 9, ...overrides, backTestRequest: request,
  };
}

export function backTestRun(index, ident, overrides = {}) {
  const next = random(index + 7);
  const figures = Object.fromEntries(FIGURES.map((key) => [key, Math.round((next() * 2000 - 600) * 100) / 100]));
  for (const key of ['numLoss', 'numWin', 'totalTrade', 'winLossTradeRatio', 'winStreak', 'lossStreak',
    'maxLossStreak', 'maxWinStreak']) figures[key] = Math.floor(next() * 40);
  figures.drawDownPer = Math.round(next() * 5000) / 10000;
  figures.runUpPer = Math.round(next() * 9000) / 10000;
  figures.winRate = Math.round(next() * 10000) / 100;
  figures.lossRate = Math.round((100 - figures.winRate) * 100) / 100;
  const config = { fast: String(5 + index), slow: String(30 + 2 * index) };
  return {
    id: `${ident}_fast=${config.fast}_slow=${config.slow}`, ident, config, done: true, path: '',
    position: index * 1000, len: 1000, ...figures, ...overrides,
  };
}

const MINUTE = 60000;

// A result document: `candles` one-minute candles from 2024-01-01, `overlayPlots` line plots
// over the price, one pane chart with a line and a column plot, and `trades` trade rows in
// entry/exit pairs.
export function backTestResult({ candles = 600, overlayPlots = 2, trades = 20, paneChart = true, seed = 3 } = {}) {
  const next = random(seed);
  const start = Date.UTC(2024, 0, 1);
  const candleDtos = new Array(candles);
  let close = 42000;
  for (let i = 0; i < candles; i += 1) {
    const open = close;
    close = Math.max(1000, open + (next() - 0.5) * 60);
    const high = Math.max(open, close) + next() * 20;
    const low = Math.min(open, close) - next() * 20;
    candleDtos[i] = {
      beginTime: start + i * MINUTE, endTime: start + (i + 1) * MINUTE - 1,
      open: Math.round(open * 10) / 10, close: Math.round(close * 10) / 10,
      high: Math.round(high * 10) / 10, low: Math.round(low * 10) / 10,
      volume: Math.round(next() * 5000) / 100,
    };
  }
  const average = (window) => {
    const values = new Array(candles);
    let sum = 0;
    for (let i = 0; i < candles; i += 1) {
      sum += candleDtos[i].close;
      if (i >= window) sum -= candleDtos[i - window].close;
      values[i] = i + 1 >= window ? sum / window : 'NaN';
    }
    return values;
  };
  const colors = ['#f7a21b', '#7e57c2', '#00a0b0'];
  const overlayChart = {
    name: 'averages', backgroundColor: '#FFFFFF', width: 0, height: 0,
    plotList: Array.from({ length: overlayPlots }, (_, k) => ({
      name: `sma${20 * (k + 1)}`, color: colors[k % colors.length], values: average(20 * (k + 1)), pricePrecision: 1, style: 'line',
    })),
    plotListHash: [], overlay: true,
  };
  const chartDtos = [overlayChart];
  if (paneChart) {
    chartDtos.push({
      name: 'momentum', backgroundColor: '#FFFFFF', width: 0, height: 0,
      plotList: [
        { name: 'rsi', color: '#2962ff', values: candleDtos.map((_, i) => 50 + 30 * Math.sin(i / 40)), pricePrecision: 4, style: 'line' },
        { name: 'delta', color: '#ef5350', values: candleDtos.map((c) => c.close - c.open), pricePrecision: 1, style: 'column' },
      ],
      plotListHash: [], overlay: false,
    });
  }
  const tradePointDtos = [];
  const step = Math.max(2, Math.floor(candles / Math.max(1, trades)));
  for (let i = 0; tradePointDtos.length < trades && i * step < candles; i += 1) {
    const bar = candleDtos[i * step];
    const sell = i % 3 === 1;
    const entry = tradePointDtos.length % 2 === 0;
    const pnl = entry ? 0 : Math.round((next() - 0.45) * 4000) / 100;
    tradePointDtos.push({
      tradeTime: bar.beginTime, price: bar.close.toFixed(1), status: entry ? 'entry' : 'exit', type: sell ? 'sell' : 'buy',
      pnl, amount: 0.024, fee: 0.4032, log: entry ? `rsi=${(30 + next() * 40).toFixed(2)},reason=cross` : 'exit=tp',
      orderPayload: '', stoplossOrderPayload: '', takeProfitOrderPayload: '',
    });
  }
  const days = Math.max(1, Math.ceil(candles / 1440));
  const balanceDtos = Array.from({ length: days }, (_, d) => ({ time: start + d * 86400000, value: 1000 + d * 3.5 + (next() - 0.5) * 20 }));
  return {
    profit: 1250.5, fee: 38.125, pnl: 1212.375, numLoss: 4, numWin: 6, totalTrade: 10, winLossTradeRatio: 150,
    maximumWinTrade: 400.25, maximumLossTrade: -120.5,
    drawDownVal: { type: 'val', value: 310.75, startDate: String(start + 2 * 86400000), endDate: String(start + 9 * 86400000), numberTrade: 0 },
    drawdownPer: { type: 'per', value: 0.1234, startDate: String(start + 2 * 86400000), endDate: String(start + 9 * 86400000), numberTrade: 0 },
    runUpVal: { type: 'val', value: 820.0, startDate: '0', endDate: '0', numberTrade: 0 },
    runUpPer: { type: 'per', value: 0.5, startDate: String(start), endDate: '', numberTrade: 0 },
    grossProfit: 1600.0, grossLoss: 387.625, netProfit: 1212.375, avgProfit: 266.6666666666667, avgLoss: 96.90625,
    profitFactor: 4.127699, payoffRatio: 2.75, expectedPayoff: 121.2375, maxLossStreak: 2, avgLossStreak: 1.5,
    maxWinStreak: 3, avgWinStreak: 2.0,
    lossStreak: { type: 'loose', count: 2, pnl: -200.0, startDate: start + 86400000, endDate: start + 3 * 86400000 },
    winStreak: { type: 'win', count: 3, pnl: 900.0, startDate: 0, endDate: 0 },
    avgHoldingHours: 5.0, avgHoldingWinningHours: 4.0, avgHoldingLosingHours: 7.0, winRate: 55, lossRate: 45,
    stdProfit: 80.5, stdLoss: 20.25, avgProfitability: 10306.25, profitToDrawdownRatio: 3.9014, expectancy: 'Infinity',
    candleDtos, chartDtos, tradePointDtos, balanceDtos, chartHash: '',
  };
}

export function onlineRequest(overrides = {}) {
  return {
    botOrderType: 'MARKET', preFetchBar: 100, initBalance: 1000.0, makerFee: 2.0e-4, takerFee: 4.0e-4,
    indicatorParam: { rsi: '14' }, coin: 'BTCUSDT', mainInterval: '5m', exchange: 'binance_future',
    otherIntervals: ['5m', '4h'], btcDomIntervals: ['5m', '4h'], botPath: 'localhost:8088', botName: 'live bot',
    pricePrecision: 1, quantityPrecision: 3, tickSize: 1, enableCloseMode: false, ...overrides,
  };
}

export function online(overrides = {}) {
  const request = onlineRequest(overrides.onlineRequest);
  const startTime = overrides.startTime ?? Date.UTC(2024, 4, 6, 7, 8, 9);
  return {
    ident: `${request.botName}-${request.coin}-${request.exchange}-${startTime}`, onlineId: null,
    tradePointDtos: [], status: 'FINISHED', startTime, updatedTime: startTime + 1, endTime: 0, note: null,
    ...overrides, onlineRequest: request,
  };
}
