% Every failure a script can catch carries an identifier that tells its cause apart, the same cause
% the same one in every command; each identifier of the front end is listed in the help.

1;  % a script file: the function below belongs to it

function expect_failures(cases)
  for k = 1:rows(cases)
    [fn, identifier, part] = cases{k, :};
    failed = false;
    try
      fn();
    catch err
      failed = true;
      qvtest_check(strcmp(err.identifier, identifier), ...
                   sprintf('%s: identifier %s, not %s (%s)', func2str(fn), err.identifier, identifier, err.message));
      qvtest_check(~isempty(strfind(err.message, part)), sprintf('%s: "%s" in %s', func2str(fn), part, err.message));
    end
    qvtest_check(failed, ['fails: ' func2str(fn)]);
  end
end

% The arguments of connect are named, before a connection and while connected alike.
connects = {
  @() qvDAQ('connect', '127.0.0.1', 'port'), 'qvDAQ:badArgument', ...
      'not a scalar value: the port (argument 3 of qvDAQ(''connect'', ...)).'
  @() qvDAQ('connect', '127.0.0.1', 'x'), 'qvDAQ:badArgument', 'the port (argument 3 of qvDAQ(''connect'', ...))'
  @() qvDAQ('connect', '127.0.0.1', qvtest_port(), 'six'), 'qvDAQ:badArgument', ...
      'the API level (argument 4 of qvDAQ(''connect'', ...))'
  @() qvDAQ('connect', 5), 'qvDAQ:badArgument', 'the host (argument 2 of qvDAQ(''connect'', ...))'
};
expect_failures(connects);
qvtest_check(~qvDAQ('connected'), 'the refused connects left the front end unconnected');

cases = {
  % statement, identifier, a part of the text
  @() qvDAQ('foo'), 'qvDAQ:unknownCommand', 'Unknown command ''foo''.'
  @() qvDAQ('disconnect'), 'qvDAQ:unknownCommand', 'clear qvDAQ'
  @() qvDAQ(), 'qvDAQ:argumentCount', 'At least one argument'
  @() qvDAQ('getDouble'), 'qvDAQ:argumentCount', 'At least two arguments'
  @() qvDAQ('setDouble', '/dev2345/oscs/0/freq'), 'qvDAQ:argumentCount', 'At least three arguments'
  @() qvDAQ(5), 'qvDAQ:badArgument', 'First argument has to be a string.'
  @() qvDAQ('getDouble', 5), 'qvDAQ:badArgument', 'Path must be a string.'
  @() qvDAQ('setDouble', '/dev2345/oscs/0/freq', 'x'), 'qvDAQ:badArgument', 'not a scalar value'
  @() qvDAQ('getDouble', '/dev2345/no/such/node'), 'qvAPI:error_16387', 'no/such/node'
};

qvtest_connect();
expect_failures(connects);
qvtest_check(qvDAQ('connected'), 'the refused connects left the connection as it was');
h = qvDAQ('dataAcquisitionModule');
cases = [cases; {
  @() qvDAQ('set', h, 'gird/cols', 5), 'qvAPI:error_16387', 'gird/cols'
  @() qvDAQ('getInt', h, 'gird/cols'), 'qvAPI:error_16387', 'gird/cols'
  @() qvDAQ('getDouble', h, 'gird/cols'), 'qvAPI:error_16387', 'gird/cols'
  @() qvDAQ('getString', h, 'gird/cols'), 'qvAPI:error_16387', 'gird/cols'
  @() qvDAQ('get', h, 'gird/cols'), 'qvAPI:error_16387', 'gird/cols'
  @() qvDAQ('execute', uint64(987654321)), 'qvDAQ:unknownHandle', 'No module found for the handle specified.'
  @() qvDAQ('getInt', uint64(987654321), 'type'), 'qvDAQ:unknownHandle', 'No module found'
}];
expect_failures(cases);
qvDAQ('clear', h);
cleared = {
  @() qvDAQ('read', h), 'qvDAQ:unknownHandle', 'No module found'
  @() qvDAQ('set', h, 'grid/cols', 5), 'qvDAQ:unknownHandle', 'Illegal module handle'
};
expect_failures(cleared);

% The help lists every identifier of the front end's own failures.
here = fileparts(mfilename('fullpath'));
root = fileparts(fileparts(fileparts(here)));
help = fileread(fullfile(root, 'src', 'frontends', 'matlab', 'qvDAQ.m'));
ids = unique([connects(:, 2)', cases(:, 2)', cleared(:, 2)', {'qvDAQ:failed'}]);
for k = 1:numel(ids)
  if strncmp(ids{k}, 'qvDAQ:', 6)
    qvtest_check(~isempty(strfind(help, ids{k})), ['the help lists ' ids{k}]);
  end
end

disp('qvDAQ test passed: qvdaq_identifiers_test');
