// Runs one Kafka node (broker and KRaft controller in one process) for local runs and tests, and
// empties a running one between tests. Started by scripts/kafka.sh, which fetches the classpath.
//
//   KafkaBroker start BASE_CONFIG RUN_DIR TOPIC...
//       Formats RUN_DIR/data, starts the node, creates the topics with one partition each and
//       prints "Kafka broker ready on ADDRESS" once every topic has a leader. Runs until SIGTERM.
//   KafkaBroker reset ADDRESS TOPIC...
//       Removes every consumer group (members included) and every other topic, then creates the
//       topics anew, empty, with one partition each.

import java.io.IOException;
import java.io.InputStream;
import java.io.OutputStream;
import java.net.InetAddress;
import java.net.ServerSocket;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.HashMap;
import java.util.HashSet;
import java.util.List;
import java.util.Map;
import java.util.Properties;
import java.util.Set;
import java.util.concurrent.ExecutionException;
import org.apache.kafka.clients.admin.Admin;
import org.apache.kafka.clients.admin.AdminClientConfig;
import org.apache.kafka.clients.admin.GroupListing;
import org.apache.kafka.clients.admin.NewTopic;
import org.apache.kafka.clients.admin.OffsetSpec;
import org.apache.kafka.clients.admin.RemoveMembersFromConsumerGroupOptions;
import org.apache.kafka.clients.admin.TopicDescription;
import org.apache.kafka.common.TopicPartition;
import org.apache.kafka.common.TopicPartitionInfo;
import org.apache.kafka.common.Uuid;
import org.apache.kafka.common.errors.GroupIdNotFoundException;
import org.apache.kafka.common.errors.GroupNotEmptyException;
import org.apache.kafka.common.errors.TopicExistsException;
import org.apache.kafka.common.errors.UnknownTopicOrPartitionException;

public final class KafkaBroker {
  private static final long TIMEOUT_MS = 60_000;

  public static void main(String[] args) throws Exception {
    if (args.length >= 3 && args[0].equals("start")) {
      start(Path.of(args[1]), Path.of(args[2]), List.of(args).subList(3, args.length));
    } else if (args.length >= 2 && args[0].equals("reset")) {
      try (Admin admin = admin(args[1])) {
        reset(admin, List.of(args).subList(2, args.length));
      }
    } else {
      System.err.println("usage: KafkaBroker start BASE_CONFIG RUN_DIR TOPIC... | reset ADDRESS TOPIC...");
      System.exit(2);
    }
  }

  private static void start(Path baseConfig, Path runDir, List<String> topics) throws Exception {
    Properties config = new Properties();
    try (InputStream in = Files.newInputStream(baseConfig)) {
      config.load(in);
    }
    // The controller listens on a port of its own that nobody else needs to know.
    int controllerPort;
    try (ServerSocket probe = new ServerSocket(0, 1, InetAddress.getLoopbackAddress())) {
      controllerPort = probe.getLocalPort();
    }
    String controller = "127.0.0.1:" + controllerPort;
    config.setProperty(
        "listeners", config.getProperty("listeners").replace("CONTROLLER://127.0.0.1:0", "CONTROLLER://" + controller));
    config.setProperty("controller.quorum.voters", config.getProperty("node.id") + "@" + controller);
    config.setProperty("log.dirs", runDir.resolve("data").toString());
    Path file = runDir.resolve("server.properties");
    try (OutputStream out = Files.newOutputStream(file)) {
      config.store(out, "written by KafkaBroker at start");
    }
    String[] format = {"format", "--cluster-id", Uuid.randomUuid().toString(), "--config", file.toString()};
    if (kafka.tools.StorageTool.execute(format, System.out) != 0) {
      System.err.println("cannot format " + runDir.resolve("data"));
      System.exit(1);
    }

    String address = config.getProperty("advertised.listeners").replace("PLAINTEXT://", "");
    Thread creator = new Thread(() -> {
      try (Admin admin = admin(address)) {
        create(admin, topics);
        System.out.println("Kafka broker ready on " + address);
        System.out.flush();
      } catch (Exception e) {
        System.out.println("Kafka broker failed to create its topics: " + e);
        System.out.flush();
        Runtime.getRuntime().halt(1);
      }
    }, "topic-creator");
    creator.setDaemon(true);
    creator.start();
    // Returns after SIGTERM has shut the node down; exits the process on a failed start.
    kafka.Kafka.main(new String[] {file.toString()});
  }

  private static Admin admin(String address) {
    Properties p = new Properties();
    p.setProperty(AdminClientConfig.BOOTSTRAP_SERVERS_CONFIG, address);
    p.setProperty(AdminClientConfig.DEFAULT_API_TIMEOUT_MS_CONFIG, String.valueOf(TIMEOUT_MS));
    p.setProperty(AdminClientConfig.RETRY_BACKOFF_MS_CONFIG, "50");
    return Admin.create(p);
  }

  private static void reset(Admin admin, List<String> topics) throws Exception {
    long deadline = System.currentTimeMillis() + TIMEOUT_MS;
    // A member whose process was killed stays in its group until its session times out; it is
    // removed here so that the group can go, and the next member is not kept waiting for it.
    for (;;) {
      List<String> groups = new ArrayList<>();
      for (GroupListing g : admin.listGroups().all().get()) groups.add(g.groupId());
      if (groups.isEmpty()) break;
      for (String group : groups) {
        try {
          admin.removeMembersFromConsumerGroup(group, new RemoveMembersFromConsumerGroupOptions()).all().get();
        } catch (ExecutionException e) {
          // An empty group has no member to remove.
        }
      }
      try {
        admin.deleteConsumerGroups(groups).all().get();
        break;
      } catch (ExecutionException e) {
        boolean again = e.getCause() instanceof GroupNotEmptyException
            || e.getCause() instanceof GroupIdNotFoundException;
        if (!again || System.currentTimeMillis() > deadline) throw e;
        Thread.sleep(50);
      }
    }
    Set<String> existing = admin.listTopics().names().get();
    if (!existing.isEmpty()) {
      try {
        admin.deleteTopics(existing).all().get();
      } catch (ExecutionException e) {
        if (!(e.getCause() instanceof UnknownTopicOrPartitionException)) throw e;
      }
    }
    create(admin, topics);
  }

  // Creates the topics (those that already exist stay as they are) and waits until each has a
  // leader, so that clients can use them at once.
  private static void create(Admin admin, List<String> topics) throws Exception {
    long deadline = System.currentTimeMillis() + TIMEOUT_MS;
    Set<String> missing = new HashSet<>(topics);
    while (!missing.isEmpty()) {
      List<NewTopic> wanted = new ArrayList<>();
      for (String t : missing) wanted.add(new NewTopic(t, 1, (short) 1));
      var results = admin.createTopics(wanted).values();
      for (String t : new ArrayList<>(missing)) {
        try {
          results.get(t).get();
          missing.remove(t);
        } catch (ExecutionException e) {
          // A topic being deleted still exists for a moment.
          if (!(e.getCause() instanceof TopicExistsException)) throw e;
          if (!admin.listTopics().names().get().contains(t)) continue;
          missing.remove(t);
        }
      }
      if (!missing.isEmpty()) {
        if (System.currentTimeMillis() > deadline) throw new IOException("cannot create " + missing);
        Thread.sleep(50);
      }
    }
    for (;;) {
      boolean led = true;
      try {
        for (TopicDescription d : admin.describeTopics(topics).allTopicNames().get().values()) {
          for (TopicPartitionInfo p : d.partitions()) led &= p.leader() != null;
        }
      } catch (ExecutionException e) {
        // The broker learns of a new topic a moment after the controller.
        if (!(e.getCause() instanceof UnknownTopicOrPartitionException)) throw e;
        led = false;
      }
      if (led) break;
      if (System.currentTimeMillis() > deadline) throw new IOException("topics without a leader");
      Thread.sleep(50);
    }
    // The leader's own answer: it serves the partitions a moment after the metadata names it.
    Map<TopicPartition, OffsetSpec> ends = new HashMap<>();
    for (String t : topics) ends.put(new TopicPartition(t, 0), OffsetSpec.latest());
    admin.listOffsets(ends).all().get();
  }
}
