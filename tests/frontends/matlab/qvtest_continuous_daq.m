function h = qvtest_continuous_daq(cols, rows, count)
  % A continuous acquisition of count grids of rows x cols of demodulator 0's r on dev2345,
  % executed; the caller reads and clears it.
  h = qvDAQ('dataAcquisitionModule');
  qvDAQ('set', h, 'device', 'dev2345');
  qvDAQ('set', h, 'type', 0);
  qvDAQ('set', h, 'grid/cols', cols);
  qvDAQ('set', h, 'grid/rows', rows);
  qvDAQ('set', h, 'count', count);
  qvDAQ('subscribe', h, '/dev2345/demods/0/sample.r');
  qvDAQ('execute', h);
end
