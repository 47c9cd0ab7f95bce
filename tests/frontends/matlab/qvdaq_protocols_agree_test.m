% A user's reads and device settings saves give the same results over both protocols: the binary
% message server and a second server that speaks only Cap'n Proto (reached through the automatic
% connection's fallback to the broker), both started with the same settings.

1;  % a script file: the functions below belong to it

function connect_to(server)
  % A connect while connected keeps the session there is: unloading qvDAQ ends it.
  clear qvDAQ
  qvtest_check(~qvDAQ('connected'), 'no session left');
  port = qvtest_port(server);
  evalc(sprintf('qvDAQ(''connect'', ''127.0.0.1'', %d, 6)', port));
  qvtest_check(qvDAQ('connected'), sprintf('connected to the %s server on port %d', server, port));
end

function file = save_settings(folder, name)
  % Saves the settings of dev2345 with the device settings module and waits for it to finish.
  h = qvDAQ('deviceSettings');
  qvDAQ('set', h, 'path', folder);
  qvDAQ('set', h, 'filename', name);
  qvDAQ('set', h, 'device', 'dev2345');
  qvDAQ('set', h, 'command', 'save');
  qvDAQ('execute', h);
  deadline = time() + 60;
  while qvDAQ('getInt', h, 'finished') ~= 1
    qvtest_check(time() < deadline, ['the save of ' name ' finished in time']);
    pause(0.05);
  end
  qvtest_check(isempty(qvDAQ('getString', h, 'errortext')), ['the save of ' name ' reports no error']);
  qvDAQ('clear', h);
  file = fullfile(folder, [name '.xml']);
  qvtest_check(exist(file, 'file') == 2, ['the file of ' name]);
end

function text = device_entry(file)
  % The entry of dev2345 as xmllint reads it: the file's head (its time of writing) left out.
  [status, text] = system(['xmllint --xpath "//deviceSettings[@deviceSerial=''dev2345'']" ' file]);
  qvtest_check(status == 0, ['xmllint reads ' file]);
end

function lines = shape(value, key)
  % One line per leaf: its place in the tree, class and size, so that two trees of the same
  % nodes and the same kinds of values give the same lines.
  lines = {};
  if isstruct(value)
    names = fieldnames(value);
    for k = 1:numel(value)
      for f = 1:numel(names)
        lines = [lines, shape(value(k).(names{f}), sprintf('%s(%d).%s', key, k, names{f}))];
      end
    end
  elseif iscell(value)
    for k = 1:numel(value)
      lines = [lines, shape(value{k}, sprintf('%s{%d}', key, k))];
    end
  else
    lines = {sprintf('%s %s %s', key, class(value), mat2str(size(value)))};
  end
end

function value = untimed(value)
  % The value with every timestamp field taken out, at any depth.
  if isstruct(value)
    if isfield(value, 'timestamp')
      value = rmfield(value, 'timestamp');
    end
    names = fieldnames(value);
    for k = 1:numel(value)
      for f = 1:numel(names)
        value(k).(names{f}) = untimed(value(k).(names{f}));
      end
    end
  end
end

function node = node_at(tree, path)
  % The struct of a node path in a result tree of get: a numbered element is an array index.
  node = tree;
  parts = strsplit(path(2:end), '/');
  for k = 1:numel(parts)
    if all(isstrprop(parts{k}, 'digit'))
      node = node(str2double(parts{k}) + 1);
    else
      node = node.(parts{k});
    end
  end
end

folder = tempname();
mkdir(folder);
trees = struct();
files = struct();
listed = struct();
for server = {'first', 'second'}
  connect_to(server{1});
  % A set of a branch writes each setting below it that takes the value, also past the complex
  % offset that refuses a double.
  qvDAQ('setDouble', '/dev2345/demods', 1000);
  qvDAQ('setDouble', '/dev2345/oscs/0/freq', 12345.5);
  qvDAQ('setInt', '/dev2345/demods/1/order', 5);
  qvDAQ('sync');
  trees.(server{1}) = qvDAQ('get', '/dev2345', 0);
  listed.(server{1}) = sort(lower(qvDAQ('listNodes', '/dev2345', 1 + 2 + 4 + 8)));
  files.(server{1}) = save_settings(folder, server{1});
end

settings = listed.first;
qvtest_check(numel(settings) > 30 && isequal(settings, listed.second), 'the same settings listed by both servers');

% The same nodes with the same kinds of values, and every setting with the same value: only
% timestamps and streamed samples may differ between two servers. A scope shot is a scope record
% over binary messages and a scope vector over Cap'n Proto, each with the shot's samples.
records = trees.first.dev2345.scopes(1).wave;
vectors = trees.second.dev2345.scopes(1).wave;
qvtest_expect_value(records.wave, 'int16', [4096 1], 'a scope record over binary messages');
qvtest_expect_value(vectors.vector(1).segments.iq, 'double', [1 4096], 'a scope vector over Cap''n Proto');
a = shape(rmfield(trees.first.dev2345, 'scopes'), 'get');
b = shape(rmfield(trees.second.dev2345, 'scopes'), 'get');
qvtest_check(numel(a) > 100 && isequal(a, b), sprintf('the same tree of %d and %d leaves', numel(a), numel(b)));
qvtest_check(any(strcmp(a, 'get(1).demods(4).sample(1).x double [1 1]')), 'the tree reaches the samples');
for k = 1:numel(settings)
  first = untimed(node_at(trees.first, settings{k}));
  second = untimed(node_at(trees.second, settings{k}));
  qvtest_check(isequaln(first, second), ['the same value of ' settings{k}]);
end
qvtest_check(node_at(trees.second, '/dev2345/oscs/0/freq').value == 12345.5, 'the written frequency read back');
qvtest_check(node_at(trees.first, '/dev2345/demods/3/timeconstant').value == 1000 && ...
             node_at(trees.second, '/dev2345/demods/3/timeconstant').value == 1000, 'the branch set reached its last demodulator');

% The two settings files hold the same entry, with every setting in it.
entry = device_entry(files.first);
qvtest_check(strcmp(entry, device_entry(files.second)), 'the same settings saved over both protocols');
qvtest_check(~isempty(strfind(entry, '<freq>12345.5</freq>')), 'the written frequency saved');
[status, count] = system(['xmllint --xpath "count(//deviceSettings[@deviceSerial=''dev2345'']/nodes//*' ...
                          '[(not(*) and not(parent::*[@complextype])) or @complextype])" ' files.second]);
qvtest_check(status == 0 && str2double(count) == numel(settings), ...
             sprintf('%s of the %d settings saved over Cap''n Proto', strtrim(count), numel(settings)));
delete(files.first);
delete(files.second);
rmdir(folder);

disp('qvDAQ test passed: qvdaq_protocols_agree_test');
