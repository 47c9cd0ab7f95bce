% The table of every module's settable numbers (module_param_table_test writes it from the modules'
% own limits and options) through qvDAQ, for a sample of its rows: a set is refused with
% qvAPI:error_32799 and the value stays, or it warns with qvAPI:warning_clamped naming the value a
% following get returns, or the get returns the value given. What became of each row must be what
% became of it through the C++ interface.

1;  % a script file: the functions below belong to it

function picked = sample_rows(rows)
  % Every k-th row, and the first row of each outcome the sample would otherwise miss.
  n = numel(rows);
  picked = 1:max(1, ceil(n / 12)):n;
  outcomes = cellfun(@(r) r{4}, rows, 'UniformOutput', false);
  for outcome = unique(outcomes)
    if ~any(strcmp(outcomes(picked), outcome{1}))
      picked(end + 1) = find(strcmp(outcomes, outcome{1}), 1);
    end
  end
end

function check_row(h, name, row)
  [path, kind, text, expected] = row{1:4};
  what = sprintf('%s %s = %s', name, path, text);
  value = table_value(text, kind);
  before = held(h, path, kind);
  request = strcmp(row{6}, 'request');
  lastwarn('', '');
  outcome = '';
  try
    qvDAQ('set', h, path, value);
  catch err
    outcome = error_outcome(err, what);
  end
  [message, identifier] = lastwarn();
  if strncmp(message, 'qvDAQ: ', 7)
    message = message(8:end);  % the host's prefix
  end
  try
    after = held(h, path, kind);
    % What a request does may fail after its set (a save without results): the get or, at the
    % latest, the set of 0 that runs after the step that served it hears it. A save is written on
    % a thread of its own, whose failure the next call hears once the flag has fallen.
    if request && ~strcmp(outcome, 'refused')
      if endsWith(path, 'save/save')
        t0 = tic;
        while held(h, path, kind) ~= 0 && toc(t0) < 30
          pause(0.02);
        end
      end
      qvDAQ('set', h, path, int64(0));
    end
  catch err
    outcome = error_outcome(err, what);
    after = held(h, path, kind);
  end
  if isempty(outcome)
    if strcmp(identifier, 'qvAPI:warning_clamped')
      outcome = 'warned';
      qvtest_check(~strncmp(message, 'Module parameter ', 17) || (request && after == 0) || ...
                   endsWith(message, [' to ' held_text(after, kind) '.']), ...
                   sprintf('%s: "%s", but a get returns %s', what, message, held_text(after, kind)));
    elseif taken_as_given(value, after, kind)
      outcome = 'as given';
    else
      qvtest_check(request && after == 0, sprintf('%s: changed to %s without a word', what, held_text(after, kind)));
      outcome = 'served';
    end
  elseif strcmp(outcome, 'refused')
    qvtest_check(isequaln(before, after), sprintf('%s: refused, yet %s held', what, held_text(after, kind)));
  end
  same = strcmp(outcome, expected) || all(ismember({outcome, expected}, {'as given', 'served'}));
  qvtest_check(same, sprintf('%s: %s here, %s through the C++ interface', what, outcome, expected));
  if ~request && ~strcmp(outcome, 'refused') && ~isequaln(before, after)
    qvDAQ('set', h, path, before);
  end
end

function outcome = error_outcome(err, what)
  if strcmp(err.identifier, 'qvAPI:error_32799')
    outcome = 'refused';
  else
    outcome = 'failed';
    printf('%s: %s (%s)\n', what, err.message, err.identifier);
  end
end

function value = table_value(text, kind)
  % An integer row as an exact int64 (a double holds only 53 bits), any other as a double: NaN, Inf
  % and -Inf read as themselves.
  if strcmp(kind, 'integer') && ~isempty(regexp(text, '^-?[0-9]+$', 'once'))
    negative = text(1) == '-';
    value = int64(0);
    for c = text(1 + negative:end)
      if negative
        value = value * int64(10) - int64(c - '0');
      else
        value = value * int64(10) + int64(c - '0');
      end
    end
  else
    value = str2double(text);
  end
end

function value = held(h, path, kind)
  if strcmp(kind, 'integer')
    value = qvDAQ('getInt', h, path);
  else
    value = qvDAQ('getDouble', h, path);
  end
end

function text = held_text(value, kind)
  % As the warning says it: an integer with every digit, a double as C's %g.
  if strcmp(kind, 'integer')
    text = sprintf('%d', value);
  else
    text = sprintf('%g', value);
  end
end

function given = taken_as_given(value, after, kind)
  if isinteger(value)
    given = after == value;
  elseif strcmp(kind, 'integer')
    given = isfinite(value) && abs(value) < 9.2e18 && after == int64(fix(value));
  else
    given = isequaln(after, value);
  end
end

folder = getenv('QVDAQ_PARAM_TABLE');
qvtest_check(~isempty(folder), 'QVDAQ_PARAM_TABLE names the folder of the table');
files = dir(fullfile(folder, '*.tsv'));
qvtest_check(numel(files) > 0, ['tables in ' folder]);
qvtest_connect();
checked = 0;
for f = 1:numel(files)
  lines = strsplit(strtrim(fileread(fullfile(folder, files(f).name))), "\n");
  head = strsplit(lines{1}, "\t", "CollapseDelimiters", false);
  rows = cellfun(@(l) strsplit(l, "\t", "CollapseDelimiters", false), lines(2:end), 'UniformOutput', false);
  try
    h = qvDAQ(head{1});
  catch err
    % Modules that only the C interface makes (the PLL advisor).
    qvtest_check(strcmp(err.identifier, 'qvDAQ:unknownCommand'), [head{1} ': ' err.message]);
    continue;
  end
  if numel(head) > 1 && ~isempty(head{2})
    qvDAQ('set', h, 'device', head{2});
  end
  for r = sample_rows(rows)
    check_row(h, head{1}, rows{r});
    checked = checked + 1;
  end
  qvDAQ('clear', h);
end
printf('%d rows checked\n', checked);
qvtest_check(checked > 0, 'rows checked');

disp('qvDAQ test passed: qvdaq_param_table_test');
