function qvtest_settings_command(h, command, devices)
  % Runs one command of a device settings module, for the devices when they are given, and waits
  % until the module reports it finished.
  if nargin > 2
    qvDAQ('set', h, 'device', devices);
  end
  qvDAQ('set', h, 'command', command);
  qvDAQ('execute', h);
  deadline = time() + 60;
  while qvDAQ('getInt', h, 'finished') ~= 1
    qvtest_check(time() < deadline, [command ' finished in time']);
    pause(0.05);
  end
end
