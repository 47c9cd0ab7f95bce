% The data server goes away while a sweep, a data acquisition and a poll are under way: the test
% driver kills the simulated server by its pid. What was gathered before stays readable, the
% commands that need the server say that the connection was lost, and connecting again warns about
% the modules it clears. Then a device the server does not know, several times over: the set that
% names it fails, every time, and nothing is left for a later call.

port = qvtest_port();
qvtest_connect();
lostId = 'qvAPI:error_32780';
lost = sprintf(['QVAPIConnectionException with status code: 32780 - Connection invalid. Extended information: ' ...
                'The connection to the data server at 127.0.0.1:%d was lost. Use qvDAQ(''connect'', ...) ' ...
                'to connect again.'], port);
demod = '/dev2345/demods/0/sample';

% A sweep of 100 points with enough samples per point that it is under way, not done, at the loss.
sweep = qvDAQ('sweep');
qvDAQ('set', sweep, 'device', 'dev2345');
qvDAQ('set', sweep, 'start', 1e4);
qvDAQ('set', sweep, 'stop', 2e4);
qvDAQ('set', sweep, 'samplecount', 100);
qvDAQ('set', sweep, 'averaging/sample', 40);
qvDAQ('subscribe', sweep, demod);
% A continuous acquisition of 400 rows of 16 ms.
daq = qvDAQ('dataAcquisitionModule');
qvDAQ('set', daq, 'device', 'dev2345');
qvDAQ('set', daq, 'type', 0);
qvDAQ('set', daq, 'grid/cols', 16);
qvDAQ('set', daq, 'grid/rows', 400);
root = tempname();
qvDAQ('set', daq, 'save/directory', root);
qvDAQ('set', daq, 'save/fileformat', 0);
qvDAQ('subscribe', daq, [demod '.r']);
qvDAQ('execute', sweep);
qvDAQ('execute', daq);
qvDAQ('subscribe', demod);
t0 = tic;
while qvDAQ('progress', sweep) < 0.3 || qvDAQ('progress', daq) < 0.1
  qvtest_check(toc(t0) < 60, 'the sweep and the acquisition got under way');
  pause(0.02);
end
sweepBefore = qvDAQ('progress', sweep);
daqBefore = qvDAQ('progress', daq);
qvtest_check(sweepBefore < 0.9 && daqBefore < 0.9, 'both still under way before the loss');
qvDAQ('poll', 0.05, 100);  % drop what the subscription brought so far

% The server dies in the middle of a poll: the poll hands out the samples it received, marked as
% lost data, and then poll fails like any command that needs the server.
qvtest_poll_meets_loss();
qvtest_expect_error(@() qvDAQ('poll', 0.1, 100), lost, lostId);
qvtest_expect_error(@() qvDAQ('getDouble', '/dev2345/oscs/0/freq'), lost, lostId);
qvtest_expect_error(@() qvDAQ('sweep'), lost, lostId);

% Each module's thread met the loss: a module command reports it once (the session reports the
% failure of any of its module threads with the next module command), then the modules are
% finished. The commands that work on what a module holds go on.
reports = 0;
for h = {sweep, daq}
  t0 = tic;
  while true
    try
      if qvDAQ('finished', h{1})
        break;
      end
    catch err
      % A Cap'n Proto request in flight at the loss fails with the RPC layer's own description, a
      % poll with the lost link.
      named = regexp(err.message, 'closed the connection|Connection reset by peer|Peer disconnected|was lost', 'once');
      qvtest_check(strcmp(err.identifier, lostId) && ~isempty(named), ...
                   ['the module reports the loss: ' err.identifier ' ' err.message]);
      reports = reports + 1;
    end
    qvtest_check(toc(t0) < 30, 'a module finishes after the loss');
    pause(0.02);
  end
end
qvtest_check(reports <= 2, 'the loss is reported once per module');
sweepAfter = qvDAQ('progress', sweep);
qvtest_check(sweepAfter >= sweepBefore && sweepAfter < 1, 'the sweep keeps its progress');
res = qvDAQ('read', sweep);
w = res.dev2345.demods(1).sample{end};
measured = sum(~isnan(w.grid));
qvtest_check(measured >= floor(sweepBefore * 100) && measured == round(sweepAfter * 100), ...
             sprintf('the points finished before the loss are read: %d of %g %%', measured, 100 * sweepAfter));
qvtest_check(all(w.r(1:measured) > 0), 'the points read hold their measurement');
grids = qvDAQ('read', daq);
c = grids.dev2345.demods.sample_r{end};
rows = sum(all(~isnan(c.value), 2));
qvtest_check(rows >= floor(daqBefore * 400) && rows < 400, sprintf('the rows recorded before the loss are read: %d', rows));
% The module's settings stay readable, such as the folder its saves go to.
qvtest_check(strcmp(qvDAQ('getString', daq, 'save/directory'), root), 'the save folder is read after the loss');
qvtest_check(qvDAQ('getInt', daq, 'grid/cols') == 16 && qvDAQ('getDouble', daq, 'grid/rows') == 400, ...
             'the grid is read after the loss');
settings = qvDAQ('get', daq, 'grid/*');
qvtest_check(settings.grid.cols == 16, 'a get of the module works after the loss');
qvtest_check(any(strcmp(qvDAQ('listNodes', daq, 'grid/*'), '/grid/cols')), 'the module lists its nodes after the loss');
% No thread is left to save what was read: the save writes it before it returns.
qvDAQ('save', daq, 'salvaged');
m = load(fullfile(qvDAQ('getString', daq, 'save/directory'), 'salvaged_000', 'salvaged_00000.mat'));
saved = m.dev2345.demods.sample_r{end};
qvtest_check(isequaln(saved.value, c.value) && isequal(saved.timestamp, c.timestamp), ...
             'the MAT file holds the rows read after the loss');
% The save settings are still taken, so the rows go to another folder in another format, and a
% save through save/save is written at once; the other settings are refused.
elsewhere = tempname();
qvDAQ('set', daq, 'save/directory', elsewhere);
qvDAQ('set', daq, 'dataAcquisitionModule/save/fileformat', 1);
qvDAQ('set', daq, 'save/csvseparator', ';');
qvtest_check(strcmp(qvDAQ('getString', daq, 'save/directory'), elsewhere), 'the new save folder is taken after the loss');
qvDAQ('save', daq, 'moved');
[~, listing] = system(['find ' elsewhere ' -name "*.csv"']);
csvs = strsplit(strtrim(listing), "\n");
csvs = csvs(~cellfun(@isempty, csvs));
qvtest_check(~isempty(csvs), ['the save goes to the new folder as CSV: ' strjoin(csvs', ' ')]);
text = fileread(csvs{1});
qvtest_check(~isempty(strfind(text, ';')), 'the CSV file uses the separator set after the loss');
qvDAQ('set', daq, 'save/fileformat', 0);
qvDAQ('save', daq, 'again');
m = load(fullfile(elsewhere, 'again_000', 'again_00000.mat'));
qvtest_check(isequaln(m.dev2345.demods.sample_r{end}.value, c.value), 'the MAT file in the new folder holds the rows');
qvtest_expect_error(@() qvDAQ('set', daq, 'grid/rows', 10), lost, lostId);
qvDAQ('set', daq, 'save/filename', 'flagged');
qvDAQ('set', daq, 'save/save', 1);
qvtest_check(qvDAQ('getInt', daq, 'save/save') == 0, 'save/save is back at 0 once the set returns');
m = load(fullfile(elsewhere, 'flagged_000', 'flagged_00000.mat'));
qvtest_check(isequaln(m.dev2345.demods.sample_r{end}.value, c.value), 'save/save after the loss writes the rows');
qvtest_check(qvDAQ('getInt', daq, 'grid/rows') == 400, 'the refused set leaves the grid');
confirm_recursive_rmdir(false);
rmdir(root, 's');
rmdir(elsewhere, 's');
qvtest_expect_error(@() qvDAQ('execute', sweep), lost, lostId);
qvDAQ('clear', sweep);
qvtest_expect_error(@() qvDAQ('finished', sweep), 'No module found for the handle specified.');

% The server is back: connecting again says that it clears the acquisition that is left.
qvtest_server('start');
lastwarn('');
evalc(sprintf('qvDAQ(''connect'', ''127.0.0.1'', %d, 6)', port));
[text, id] = lastwarn();
qvtest_check(strcmp(id, 'qvAPI:warning_modules_cleared') && ~isempty(strfind(text, 'clears the 1 module')), ...
             ['connecting again warns about the module it clears: ' id ' ' text]);
qvtest_check(qvDAQ('connected'), 'connected again');
qvtest_expect_error(@() qvDAQ('read', daq), 'No module found for the handle specified.');

% A device the server does not know: the set that names it fails, every time, and a module that
% cannot run says so when it is executed.
for run = 1:3
  h = qvDAQ('sweep');
  try
    qvDAQ('set', h, 'device', 'dev9999');
    error('qvtest:noerror', 'a new sweep took an unknown device');
  catch err
    qvtest_check(~isempty(regexpi(err.message, 'dev9999', 'once')), ['run ' num2str(run) ': ' err.message]);
  end
  qvtest_expect_error(@() qvDAQ('execute', h), ['Device has not been set. The parameter ''device'' must be set ' ...
                      'to a device ID in order for the sweeper module to work.']);
  qvDAQ('clear', h);

  h = qvDAQ('sweep');
  qvDAQ('set', h, 'device', 'dev2345');
  qvDAQ('set', h, 'samplecount', 5);
  qvDAQ('subscribe', h, demod);
  try
    qvDAQ('set', h, 'device', 'dev9999');
    error('qvtest:noerror', 'a sweep took an unknown device');
  catch err
    qvtest_check(~isempty(regexpi(err.message, 'dev9999', 'once')), ['run ' num2str(run) ': ' err.message]);
  end
  % Nothing is left over for the calls that follow, and the sweep still runs on its device.
  qvtest_check(strcmp(qvDAQ('getString', h, 'device'), 'dev2345'), 'the device stays');
  qvDAQ('set', h, 'start', 2e4);
  qvDAQ('execute', h);
  t0 = tic;
  while ~qvDAQ('finished', h)
    qvtest_check(toc(t0) < 60, 'the sweep finishes');
    pause(0.02);
  end
  res = qvDAQ('read', h);
  qvtest_check(sum(~isnan(res.dev2345.demods(1).sample{end}.grid)) == 5, 'the sweep measured its points');
  qvDAQ('clear', h);
end

% The server dies between two polls and another command meets the loss: the next poll hands out
% the samples the server sent before, from the one after the last sample polled, marked as lost
% data; the poll after it says that the connection was lost.
qvDAQ('subscribe', demod);
r = qvDAQ('poll', 0.2, 100);
before = r.dev2345.demods(1).sample.timestamp;
step = median(double(diff(before)));
% Samples that no poll takes reach the session before the loss: the device's clock is well past the
% last sample polled (the server streams what its clock passed every few milliseconds), and the
% reply that tells the clock comes behind them.
t0 = tic;
while double(qvDAQ('getInt', '/dev2345/status/time')) < double(before(end)) + 100 * step
  qvtest_check(toc(t0) < 30, 'the device''s clock goes on');
  pause(0.02);
end
qvtest_server('kill');
try
  qvDAQ('getDouble', '/dev2345/oscs/0/freq');
  error('qvtest:noerror', 'a read went on through the loss of the server');
catch err
  qvtest_check(strcmp(err.identifier, lostId), ['the read that met the loss: ' err.identifier ' ' err.message]);
end
t0 = tic;
while qvDAQ('connected')
  qvtest_check(toc(t0) < 30, 'the session learns of the loss');
  pause(0.02);
end
r = qvDAQ('poll', 0.05, 100);
qvtest_check(isstruct(r) && isfield(r, 'dev2345'), 'the samples sent before the loss are handed out');
s = r.dev2345.demods(1).sample;
qvtest_check(double(s.timestamp(1) - before(end)) == step, 'they follow the last sample polled before');
qvtest_check(numel(s.timestamp) > 1 && all(double(diff(s.timestamp)) == step), 'none of them is missing');
qvtest_check(s.time.dataloss && s.time.blockloss, 'they are marked as lost data');
qvtest_expect_error(@() qvDAQ('poll', 0.05, 100), lost, lostId);

% Sets still waiting when the server dies (the first of them waits for a late answer): the module
% tells the loss and the sets once, with the first module command after it, a read right after the
% kill as well as a wait for the end, naming the set that met the loss (unless the module's own
% work met it first); then a read returns the grids gathered before, and a save writes them.
for first = {'read', 'finished'}
  qvtest_server('start');
  evalc(sprintf('qvDAQ(''connect'', ''127.0.0.1'', %d, 6)', port));
  d = qvtest_continuous_daq(16, 2, 0);
  qvDAQ('set', d, 'endless', 1);
  root = tempname();
  qvDAQ('set', d, 'save/directory', root);
  qvDAQ('set', d, 'save/fileformat', 0);
  t0 = tic;
  while qvDAQ('progress', d) == 0 || toc(t0) < 0.5
    qvtest_check(toc(t0) < 30, 'the acquisition gathers grids');
    pause(0.02);
  end
  qvDAQ('setInt', '/qv/sim/faults/replydelay', 3000);
  for cols = [20 24 28 30]
    qvDAQ('set', d, 'grid/cols', cols);
  end
  qvtest_server('kill');
  reports = {};
  t0 = tic;
  while true
    try
      if strcmp(first{1}, 'read')
        g = qvDAQ('read', d);
        break;
      elseif qvDAQ('finished', d)
        break;
      end
    catch err
      reports{end + 1} = err;
    end
    qvtest_check(toc(t0) < 30, ['the module ends after the loss, asked by ' first{1}]);
    pause(0.02);
  end
  texts = cellfun(@(e) e.message, reports, 'UniformOutput', false);
  qvtest_check(numel(reports) == 1, sprintf('%s: the loss is told once: %d reports: %s', first{1}, numel(reports), ...
                                            strjoin(texts, ' | ')));
  told = reports{1};
  qvtest_check(strcmp(told.identifier, lostId) && ...
               ~isempty(regexp(told.message, ['(The set of grid/cols of the dataAcquisitionModule module was not applied|' ...
                                              '[1-4] sets? of the dataAcquisitionModule module (was|were) not applied)'], ...
                               'once')), ...
               [first{1} ': the loss and the sets, told together: ' told.identifier ' ' told.message]);
  if strcmp(first{1}, 'finished')
    g = qvDAQ('read', d);
  end
  qvtest_check(isfield(g, 'dev2345') && ~isempty(g.dev2345.demods.sample_r), [first{1} ': the next read returns the grids']);
  qvDAQ('save', d, 'afterloss');
  m = load(fullfile(root, 'afterloss_000', 'afterloss_00000.mat'));
  saved = m.dev2345.demods.sample_r{end};
  read = g.dev2345.demods.sample_r{end};
  qvtest_check(numel(m.dev2345.demods.sample_r) == numel(g.dev2345.demods.sample_r) && ...
               isequal(saved.timestamp(1, 1:8), read.timestamp(1, 1:8)), ...
               sprintf('%s: the save writes the grids read after the loss: %d saved, %d read, first %d %d', first{1}, ...
                       numel(m.dev2345.demods.sample_r), numel(g.dev2345.demods.sample_r), saved.timestamp(1), read.timestamp(1)));
  shape = [double(read.header.gridrows), double(read.header.gridcols)];
  qvtest_check(isequal(size(read.value), shape) && isequal(size(saved.value), shape) && ...
               isequaln(saved.value, read.value), ...
               sprintf('the grid read and saved has its header''s shape %dx%d: read %dx%d, saved %dx%d', shape, ...
                       size(read.value), size(saved.value)));
  confirm_recursive_rmdir(false);
  rmdir(root, 's');
end

disp('qvDAQ test passed: qvdaq_connection_loss_test');
