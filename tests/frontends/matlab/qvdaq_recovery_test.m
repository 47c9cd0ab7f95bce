% Failures of the connection as a user meets them, and recovery after the data server is lost: the
% test driver kills the simulated data server and starts it again on the same port, and "connect"
% connects again without "clear qvDAQ".

port = qvtest_port();
qvtest_connect();
freq = '/dev2345/oscs/0/freq';
qvDAQ('setDouble', freq, 12345);
notConnected = "Server not connected. Use 'qvDAQ('''connect''', ...) first.";

% A reply that the client cannot decode is a failure of the connection, not of a command on the
% server; the connection goes on.
qvDAQ('setInt', '/qv/sim/faults/malformed', 1);
try
  qvDAQ('getDouble', freq);
  error('qvtest:noerror', 'a truncated reply was taken');
catch err
  qvtest_check(strcmp(err.identifier, 'qvAPI:error_32780'), ['undecodable reply identifier: ' err.identifier]);
  qvtest_check(~isempty(strfind(err.message, 'Malformed message: reply to GET_DOUBLE of /dev2345/oscs/0/freq')), ...
               ['undecodable reply: ' err.message]);
  qvtest_check(isempty(strfind(err.message, 'Command failed on the server')), ['undecodable reply: ' err.message]);
end
qvtest_check(qvDAQ('getDouble', freq) == 12345, 'the connection goes on after an undecodable reply');

% A reply that does not come within the client's 20 s from a server that goes on streaming is a
% time-out with its identifier (a server that sent nothing at all would be lost). The delay holds
% for every later request of the server, which is killed next.
qvDAQ('subscribe', '/dev2345/demods/0/sample');
qvDAQ('setInt', '/qv/sim/faults/replydelay', 21000);
try
  qvDAQ('getDouble', freq);
  error('qvtest:noerror', 'a reply 21 s late was waited for');
catch err
  qvtest_check(strcmp(err.identifier, 'qvAPI:error_32781'), ['time-out identifier: ' err.identifier]);
  lead = 'QVAPITimeoutException with status code: 32781 - Command timed out.';
  qvtest_check(~isempty(strfind(err.message, lead)), ['time-out: ' err.message]);
  qvtest_check(~isempty(strfind(err.message, 'Timed out after 20000 ms')), ['time-out: ' err.message]);
end

% The server is lost: "connected" says so at once, and a command that needs the server says that
% the connection was lost (qvdaq_connection_loss_test has the commands that go on without it).
qvtest_check(qvDAQ('connected'), 'connected before the server is killed');
qvtest_server('kill');
% What the stream sent before the loss is still handed out, by the polls that meet it.
for k = 1:100
  try
    qvDAQ('poll', 0.05, 10);
  catch err
    qvtest_check(strcmp(err.identifier, 'qvAPI:error_32780'), ['the poll after the loss: ' err.identifier]);
    break;
  end
end
qvtest_check(~qvDAQ('connected'), 'not connected once the server is gone');
lost = sprintf(['QVAPIConnectionException with status code: 32780 - Connection invalid. Extended information: ' ...
                'The connection to the data server at 127.0.0.1:%d was lost. Use qvDAQ(''connect'', ...) ' ...
                'to connect again.'], port);
qvtest_expect_error(@() qvDAQ('getDouble', freq), lost, 'qvAPI:error_32780');

% While nothing listens on the port, connect fails and says so once.
refused = sprintf('Unable to connect to the data server at 127.0.0.1:%d: Connection refused.', port);
qvtest_expect_error(@() evalc(sprintf('qvDAQ(''connect'', ''127.0.0.1'', %d, 6)', port)), refused, ...
                    'qvAPI:error_32778');
qvtest_check(~qvDAQ('connected'), 'a refused connect leaves the front end unconnected');
qvtest_expect_error(@() qvDAQ('getDouble', freq), notConnected, 'qvAPI:error_32780');

% The server is back on the same port: connect connects again and reads from the new server.
qvtest_server('start');
out = evalc(sprintf('qvDAQ(''connect'', ''127.0.0.1'', %d, 6)', port));
qvtest_check(~isempty(strfind(out, sprintf('accessing server 127.0.0.1 %d.', port))), ['reconnect printed: ' out]);
qvtest_check(qvDAQ('connected'), 'connected again');
qvtest_check(qvDAQ('getDouble', freq) == 1e5, 'a node of the restarted server');

% A connect to the live session is still ignored, to another server with a warning only.
lastwarn('');
qvDAQ('connect', '127.0.0.1', 1, 6);
[~, id] = lastwarn();
qvtest_check(strcmp(id, 'qvAPI:connect_ignored'), ['a connect while connected only warns: ' id]);
qvtest_check(qvDAQ('getDouble', freq) == 1e5, 'still the same connection');

disp('qvDAQ test passed: qvdaq_recovery_test');
